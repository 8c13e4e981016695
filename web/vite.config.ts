import { createHash } from 'node:crypto';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// Names every emitted file under _app/ and records a build version derived from the
// bundle's own contents, so identical sources give identical embedded bytes.
function versionRecord(): Plugin {
  return {
    name: 'orvessa-version-record',
    generateBundle(_options, bundle) {
      const hash = createHash('sha256');
      for (const name of Object.keys(bundle).sort()) {
        const chunk = bundle[name];
        hash.update(name);
        hash.update(chunk.type === 'chunk' ? chunk.code : chunk.source);
      }
      this.emitFile({
        type: 'asset',
        fileName: '_app/version.json',
        source: JSON.stringify({ version: hash.digest('hex').slice(0, 16) }),
      });
    },
  };
}

export default defineConfig({
  plugins: [svelte(), versionRecord()],
  build: {
    target: 'es2022',
    assetsDir: '_app/immutable/assets',
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: '_app/immutable/entry/[name].[hash].js',
        chunkFileNames: '_app/immutable/chunks/[hash].js',
        assetFileNames: '_app/immutable/assets/[name].[hash][extname]',
      },
    },
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
    // The owners' runes compiled as for the browser, so the tests run the reactive classes the page runs.
    testTransformMode: { web: ['**/*.test.ts'] },
  },
});
