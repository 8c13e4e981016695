// Once per run: makes the fixture tree that every test's server starts in.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { GlobalSetupContext } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    fixtures: string;
  }
}

const here = dirname(fileURLToPath(import.meta.url));

export default async function setup({ provide }: GlobalSetupContext) {
  const root = mkdtempSync(join(tmpdir(), 'orvessa-e2e-'));
  const fixtures = join(root, 'media');
  execFileSync('bash', [resolve(here, '../../scripts/make-fixtures.sh'), fixtures], { stdio: 'inherit' });
  provide('fixtures', fixtures);
  return () => rmSync(root, { recursive: true, force: true });
}
