/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// Vite 8 transforms TSX with its built-in oxc pipeline (automatic runtime), so no React plugin
// is needed; fast refresh is not used because the app only runs from the built asset table.
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The asset table compresses every file itself; one file per entry keeps it small.
    assetsInlineLimit: 0,
    sourcemap: false,
    chunkSizeWarningLimit: 2000,
    // Stable file names: the CMake build tracks these files to rebuild the asset table.
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/[name].js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
        // The code editor's core, used by the editor viewer and by the rich-text notes chunk, is a
        // chunk of its own, which keeps the main chunk under the size limit.
        advancedChunks: {
          groups: [
            {
              name: 'codemirror',
              test: /node_modules[\\/](@codemirror[\\/](state|view|language|commands|autocomplete|lint|search)|@lezer[\\/](common|highlight|lr)|style-mod|w3c-keyname|crelt)[\\/]/,
            },
          ],
        },
      },
    },
  },
  // The Markdown viewer's worker: a module script of the interface's own origin, named like the
  // other chunks.
  worker: {
    format: 'es',
    // The parser's decoder of named characters has a browser build that asks the document, which
    // a worker has not: the worker takes the build with its own table.
    plugins: () => [
      {
        name: 'entities-without-document',
        enforce: 'pre' as const,
        resolveId: (id: string) =>
          id === 'decode-named-character-reference'
            ? fileURLToPath(new URL('./node_modules/decode-named-character-reference/index.js', import.meta.url))
            : null,
      },
    ],
    rolldownOptions: { output: { entryFileNames: 'assets/[name].js', chunkFileNames: 'assets/[name].js' } },
  },
  test: {
    environment: 'jsdom',
    // Vitest leaves one processor to itself by default: on two that is one worker, and every
    // test file pays its own jsdom start-up one after another.
    maxWorkers: '100%',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    restoreMocks: true,
  },
});
