import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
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

// The page's icon is the application's icon, packaging/orvessa.svg, put into index.html as a
// data: URL so that loading the page asks the server for nothing more.
function inlineIcon(): Plugin {
  return {
    name: 'orvessa-inline-icon',
    transformIndexHtml: {
      // Before Vite reads the page's links, which would take the placeholder for a file.
      order: 'pre',
      handler(html) {
        const placeholder = '%ORVESSA_ICON%';
        if (!html.includes(placeholder)) throw new Error(`index.html has no ${placeholder}`);
        const svg = readFileSync(new URL('../packaging/orvessa.svg', import.meta.url), 'utf8')
          .replace(/<!--[\s\S]*?-->/g, '')
          .replace(/>\s+</g, '><')
          .replace(/\s+/g, ' ')
          .trim()
          .replace(/"/g, "'");
        // Within an attribute in double quotes, only these need escaping in a data: URL.
        const url = 'data:image/svg+xml,' + svg.replace(/[%#<>?[\\\]^`{|}]/g, encodeURIComponent);
        return html.replace(placeholder, url);
      },
    },
  };
}

export default defineConfig({
  plugins: [svelte(), versionRecord(), inlineIcon()],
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
