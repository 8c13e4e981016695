// Once per run: makes the fixture tree and asks a server which endpoints are real yet.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { GlobalSetupContext } from 'vitest/node';
import { startServer, type RunningServer } from './server';

export interface Endpoints {
  directories: boolean;
  catalogs: boolean;
  media: boolean;
}

declare module 'vitest' {
  export interface ProvidedContext {
    fixtures: string;
    endpoints: Endpoints;
  }
}

const here = dirname(fileURLToPath(import.meta.url));
const UNKNOWN = 'Unknown endpoint.';
const NO_ID = '0'.repeat(32);

/** A route still answered by the fallback says "Unknown endpoint."; a real one says something else. */
async function isReal(reply: Promise<Response>): Promise<boolean> {
  const response = await reply;
  const text = await response.text();
  return !(response.status === 404 && text.includes(UNKNOWN));
}

async function probe(server: RunningServer): Promise<Endpoints> {
  return {
    directories: await isReal(server.call('GET', '/api/directories')),
    catalogs:
      (await isReal(server.call('POST', '/api/catalogs', { directoryId: NO_ID, recursive: false }))) &&
      (await isReal(server.call('POST', `/api/catalogs/${NO_ID}/heartbeat`))),
    media: await isReal(fetch(`${server.url}/media/${NO_ID}/${NO_ID}`)),
  };
}

export default async function setup({ provide }: GlobalSetupContext) {
  const root = mkdtempSync(join(tmpdir(), 'orvessa-e2e-'));
  const fixtures = join(root, 'media');
  execFileSync('bash', [resolve(here, '../../scripts/make-fixtures.sh'), fixtures], { stdio: 'inherit' });

  const server = await startServer(fixtures);
  let endpoints: Endpoints;
  try {
    endpoints = await probe(server);
  } finally {
    await server.stop();
  }
  const pending = Object.entries(endpoints)
    .filter(([, real]) => !real)
    .map(([name]) => name);
  if (pending.length) console.log(`e2e: skipping the flows that need ${pending.join(', ')} (still placeholders)`);

  provide('fixtures', fixtures);
  provide('endpoints', endpoints);
  return () => rmSync(root, { recursive: true, force: true });
}
