// Starts and stops the real Orvessa executable, and talks to its API the way the page does.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';

const BANNER = /^Orvessa: (http:\/\/127\.0\.0\.1:(\d+))$/;

export function executable(): string {
  const path = process.env.ORVESSA_EXECUTABLE;
  if (!path) throw new Error('Set ORVESSA_EXECUTABLE to the built orvessa executable (build/release/orvessa).');
  if (!existsSync(path)) throw new Error(`ORVESSA_EXECUTABLE does not exist: ${path}`);
  return path;
}

export interface RunningServer {
  url: string;
  port: number;
  /** The per-run token, fetched from the bootstrap endpoint as the page does. */
  token(): Promise<string>;
  /** An API call with the token, for tests that act behind the page's back. */
  call(method: string, path: string, body?: unknown): Promise<Response>;
  stop(): Promise<void>;
}

/** Starts on a free port, or on `port` to come back where a stopped server was. */
export async function startServer(directory: string, port = 0): Promise<RunningServer> {
  const child = spawn(executable(), ['--port', String(port), '--directory', directory], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr!.on('data', (chunk: Buffer) => (stderr += chunk.toString()));

  const url = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => fail(new Error('no banner within 20 s')), 20_000);
    function fail(error: Error): void {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new Error(`${error.message}; stderr: ${stderr}`));
    }
    lines.once('line', (line) => {
      clearTimeout(timer);
      const match = BANNER.exec(line);
      if (match) resolve(match[1]);
      else fail(new Error(`unexpected first line ${JSON.stringify(line)}`));
    });
    child.once('exit', (code) => fail(new Error(`exited with ${code} before its banner`)));
    child.once('error', (error) => fail(error));
  });
  // Keep reading so the child never blocks on a full pipe.
  child.stdout!.resume();

  let token = '';
  async function getToken(): Promise<string> {
    if (!token) token = ((await (await fetch(url + '/api/bootstrap')).json()) as { token: string }).token;
    return token;
  }

  return {
    url,
    port: Number(new URL(url).port),
    token: getToken,
    async call(method, path, body) {
      return fetch(url + path, {
        method,
        headers: { 'Content-Type': 'application/json', 'X-Orvessa-Token': await getToken() },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
    },
    stop: () => stop(child),
  };
}

/** Ctrl+C, as a user stops it; the server drains and exits by itself. */
async function stop(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  child.kill('SIGINT');
  const timer = setTimeout(() => child.kill('SIGKILL'), 15_000);
  await exited;
  clearTimeout(timer);
}
