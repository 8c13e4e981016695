// One API call: the token, the headers and the error replies. Everything the page asks the
// server goes through here, by way of the typed client in client.ts.

export const BOOTSTRAP_FAILED = 'Cannot connect to the slideshow server. Restart the app and reload.';
const UNREADABLE_ERROR = 'The server could not complete this request.';
const NOT_AN_ERROR = 'Cannot connect to the app. Check that it is still running.';

/** The server answered and refused; `code` is its machine-readable kind. */
export class ApiRequestError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = 'ApiRequestError';
    this.code = code;
  }
}

export interface ApiOptions {
  method?: string;
  body?: string;
  headers?: Record<string, string>;
  /** The request outlives the page that sends it (sent as the page goes away). */
  keepalive?: boolean;
  /** Cancels the request: its fetch is aborted and the call fails with the browser's AbortError. */
  signal?: AbortSignal;
}

export type ApiCall = <T = unknown>(path: string, options?: ApiOptions) => Promise<T>;

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

/**
 * Makes the page's `api` function. The access token lives in this closure: it is fetched
 * on the first call and forgotten on 401/403 so that a restarted server is picked up.
 */
export function createApi(fetchImpl: FetchLike): ApiCall {
  let token = '';

  async function bootstrap(): Promise<string> {
    const reply = await fetchImpl('/api/bootstrap');
    if (!reply.ok) throw new Error(BOOTSTRAP_FAILED);
    let body: unknown;
    try {
      body = await reply.json();
    } catch {
      throw new Error(BOOTSTRAP_FAILED);
    }
    const value = (body as { token?: unknown } | null)?.token;
    // A reply without a usable token would only make every later call fail with 403.
    if (typeof value !== 'string' || value === '') throw new Error(BOOTSTRAP_FAILED);
    return value;
  }

  return async function api<T>(path: string, options: ApiOptions = {}): Promise<T> {
    if (!token) token = await bootstrap();

    const headers = new Headers({ 'Content-Type': 'application/json', 'X-Orvessa-Token': token });
    for (const [name, value] of Object.entries(options.headers ?? {})) headers.set(name, value);

    // With the token in hand, the request leaves before this function first waits: a page
    // that is going away still sends it.
    const reply = await fetchImpl('/api/' + path, {
      method: options.method ?? 'GET',
      body: options.body,
      headers,
      ...(options.keepalive ? { keepalive: true } : {}),
      ...(options.signal ? { signal: options.signal } : {}),
    });

    if (!reply.ok) {
      let code = 'network';
      let message = UNREADABLE_ERROR;
      try {
        const body = (await reply.json()) as { code?: unknown; message?: unknown } | null;
        if (typeof body?.code === 'string' && typeof body.message === 'string') {
          code = body.code;
          message = body.message;
        }
      } catch {
        // Not JSON: keep the generic wording rather than show a parser's complaint.
      }
      if (reply.status === 401 || reply.status === 403) token = '';
      throw new ApiRequestError(code, message);
    }

    if (reply.status === 204) return undefined as T;
    // Decoded in one go once all of it is in: json() decodes a large reply (a catalog of
    // 100,000 items is 7 MB) piece by piece as it streams, which costs the page's main thread
    // about a fifth more.
    return JSON.parse(new TextDecoder().decode(await reply.arrayBuffer())) as T;
  };
}

/** What a user is told about a failure of any kind. */
export function errorText(failure: unknown): string {
  return failure instanceof Error ? failure.message : NOT_AN_ERROR;
}
