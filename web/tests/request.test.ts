import { describe, expect, it, vi } from 'vitest';
import { ApiRequestError, BOOTSTRAP_FAILED, createApi, errorText, type FetchLike } from '../src/api/request';

const TOKEN = '0123456789abcdef0123456789abcdef';

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

/** A server stand-in: answers the bootstrap with `tokens` in turn and every other path from `replies`. */
function server(replies: Response[], tokens: (string | Response)[] = [TOKEN]) {
  const calls: { url: string; init?: RequestInit }[] = [];
  const fetch = vi.fn<FetchLike>(async (url, init) => {
    calls.push({ url, init });
    if (url === '/api/bootstrap') {
      const next = tokens.shift() ?? TOKEN;
      return typeof next === 'string' ? json({ token: next }) : next;
    }
    const reply = replies.shift();
    if (!reply) throw new Error('unexpected request ' + url);
    return reply;
  });
  return { api: createApi(fetch), calls, fetch };
}

describe('api', () => {
  it('fetches the token once, then sends it with JSON headers on every call', async () => {
    const { api, calls } = server([json({ a: 1 }), json({ b: 2 })]);
    await expect(api('directories')).resolves.toEqual({ a: 1 });
    await expect(api('catalogs', { method: 'POST', body: '{}' })).resolves.toEqual({ b: 2 });

    expect(calls.map((c) => c.url)).toEqual(['/api/bootstrap', '/api/directories', '/api/catalogs']);
    expect(calls[0].init?.headers).toBeUndefined();
    for (const call of calls.slice(1)) {
      const headers = new Headers(call.init?.headers);
      expect(headers.get('content-type')).toBe('application/json');
      expect(headers.get('x-orvessa-token')).toBe(TOKEN);
    }
    expect(calls[1].init?.method).toBe('GET');
    expect(calls[2].init).toMatchObject({ method: 'POST', body: '{}' });
  });

  it('sends a request that outlives the page only when asked, with the token, before it waits', async () => {
    const { api, calls } = server([json({}), new Response(null, { status: 204 })]);
    await api('directories');
    const sent = api('catalogs/c1', { method: 'DELETE', keepalive: true });
    // A page that is going away runs no more of its code than this first, synchronous part.
    expect(calls).toHaveLength(3);
    await sent;
    expect(calls[1].init).not.toHaveProperty('keepalive');
    expect(calls[2].init).toMatchObject({ method: 'DELETE', keepalive: true });
    expect(new Headers(calls[2].init?.headers).get('x-orvessa-token')).toBe(TOKEN);
  });

  it('hands the caller’s abort signal to the fetch, and only then', async () => {
    const { api, calls } = server([json({}), json({})]);
    const stop = new AbortController();
    await api('catalogs/c1/dates?start=0&count=1', { signal: stop.signal });
    await api('directories');
    expect(calls[1].init?.signal).toBe(stop.signal);
    expect(calls[2].init).not.toHaveProperty('signal');
  });

  it('lets the caller’s headers win on a name clash', async () => {
    const { api, calls } = server([json({})]);
    await api('directories', { headers: { 'content-type': 'text/plain', 'X-Extra': 'yes' } });
    const headers = new Headers(calls[1].init?.headers);
    expect(headers.get('content-type')).toBe('text/plain');
    expect(headers.get('x-extra')).toBe('yes');
    expect(headers.get('x-orvessa-token')).toBe(TOKEN);
  });

  it.each([
    ['a refusal', new Response('down', { status: 503 })],
    ['a body without a token', json({})],
    ['a body that is not JSON', new Response('<html>', { status: 200 })],
  ])('fails with the bootstrap message on %s, and tries the bootstrap again next time', async (_label, reply) => {
    const { api, calls } = server([json({ ok: true })], [reply, TOKEN]);
    const failure = await api('directories').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(failure).not.toBeInstanceOf(ApiRequestError);
    expect((failure as Error).message).toBe(BOOTSTRAP_FAILED);
    await expect(api('directories')).resolves.toEqual({ ok: true });
    expect(calls.map((c) => c.url)).toEqual(['/api/bootstrap', '/api/bootstrap', '/api/directories']);
  });

  it.each([401, 403])('forgets the token on %i; the next call bootstraps first', async (status) => {
    const { api, calls } = server(
      [json({ code: 'forbidden', message: 'Open the app from its printed local URL.' }, status), json({ ok: 1 })],
      [TOKEN, 'fedcba9876543210fedcba9876543210'],
    );
    const failure = await api('directories').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiRequestError);
    expect(failure).toMatchObject({ code: 'forbidden', message: 'Open the app from its printed local URL.' });
    expect(calls).toHaveLength(2); // not repeated by itself

    await api('directories');
    expect(calls.map((c) => c.url)).toEqual([
      '/api/bootstrap',
      '/api/directories',
      '/api/bootstrap',
      '/api/directories',
    ]);
    expect(new Headers(calls[3].init?.headers).get('x-orvessa-token')).toBe('fedcba9876543210fedcba9876543210');
  });

  it('keeps the token after other refusals', async () => {
    const { api, calls } = server([
      json({ code: 'notFound', message: 'Unknown directory. Choose the folder again.' }, 404),
      json({}),
    ]);
    await expect(api('directories?directoryId=x')).rejects.toMatchObject({
      code: 'notFound',
      message: 'Unknown directory. Choose the folder again.',
    });
    await api('directories');
    expect(calls.filter((c) => c.url === '/api/bootstrap')).toHaveLength(1);
  });

  it.each([
    ['plain text', new Response('Bad Gateway', { status: 502 })],
    ['JSON of another shape', json({ error: 'x' }, 500)],
  ])('reports an error body of %s as a network code', async (_label, reply) => {
    const { api } = server([reply]);
    await expect(api('directories')).rejects.toMatchObject({
      name: 'ApiRequestError',
      code: 'network',
      message: 'The server could not complete this request.',
    });
  });

  it('returns nothing for 204 without reading the body', async () => {
    const reply = new Response(null, { status: 204 });
    const read = vi.spyOn(reply, 'json');
    const { api } = server([reply]);
    await expect(api('catalogs/abc/heartbeat', { method: 'POST' })).resolves.toBeUndefined();
    expect(read).not.toHaveBeenCalled();
  });

  it('passes on the browser’s own error when no reply comes', async () => {
    const fetch = vi.fn<FetchLike>(async () => {
      throw new TypeError('Failed to fetch');
    });
    const failure = await createApi(fetch)('directories').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(TypeError);
    expect(errorText(failure)).toBe('Failed to fetch');
  });
});

describe('errorText', () => {
  it.each([
    [new ApiRequestError('notFound', 'Unknown endpoint.'), 'Unknown endpoint.'],
    [new Error('Failed to fetch'), 'Failed to fetch'],
    ['a string', 'Cannot connect to the app. Check that it is still running.'],
    [undefined, 'Cannot connect to the app. Check that it is still running.'],
  ])('errorText(%o) is %s', (failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});
