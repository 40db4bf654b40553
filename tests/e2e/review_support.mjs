// Builds the review list page of fixtures/review_page with the interface's own bundler, so the
// browser tests drive the real component against the test host's command rows.
import { mkdtempSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { root } from './support.mjs';

const ui = path.join(root, 'ui');
const uiRequire = createRequire(path.join(ui, 'package.json'));

export async function buildReviewPage() {
  const { build } = await import(pathToFileURL(uiRequire.resolve('vite')).href);
  const outDir = mkdtempSync(path.join(tmpdir(), 'korvane-review-page-'));
  const pageRoot = path.join(root, 'tests/e2e/fixtures/review_page');
  await build({
    root: pageRoot,
    base: './',
    configFile: false,
    logLevel: 'error',
    resolve: {
      alias: [
        { find: /^react$/, replacement: uiRequire.resolve('react') },
        { find: /^react\/jsx-runtime$/, replacement: uiRequire.resolve('react/jsx-runtime') },
        { find: /^react\/jsx-dev-runtime$/, replacement: uiRequire.resolve('react/jsx-dev-runtime') },
        { find: /^react-dom\/client$/, replacement: uiRequire.resolve('react-dom/client') },
      ],
    },
    build: { outDir, emptyOutDir: true, target: 'es2022', sourcemap: false, rolldownOptions: { input: path.join(pageRoot, 'index.html') } },
  });
  return outDir;
}
