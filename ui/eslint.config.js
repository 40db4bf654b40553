import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import { readdirSync } from 'node:fs';

// Two boundaries keep the interface honest: only src/ipc talks to the shell's script object,
// and only src/store holds state (zustand is imported nowhere else).
const shellGlobal = {
  selector: "MemberExpression[property.name='__KORVANE_SHELL__']",
  message: 'Only ui/src/ipc touches the shell object; call the command layer instead.',
};
const bridgeGlobal = {
  selector: "MemberExpression[property.name='__KORVANE_BRIDGE__']",
  message: 'Only ui/src/ipc reads the bridge settings.',
};

const storeAndIpcDoors = {
  paths: [{ name: 'zustand', message: 'State lives in ui/src/store; import its hooks from there.' }],
  patterns: [
    { group: ['zustand/*'], message: 'State lives in ui/src/store.' },
    { group: ['**/ipc/*'], message: 'Import the command layer from its index (ui/src/ipc).' },
    { group: ['**/store/*'], message: 'Import the store from its index (ui/src/store).' },
  ],
};

// The feature folders in layers, lowest first. A feature imports only features of a lower layer,
// so the dependencies between them have no cycle; a piece several features need that belongs to
// none of them (Icon, the shortcut labels, pure path helpers) lives in ui/src/common, which sits
// below every feature and imports none of them. ui/src/shell, above all, puts them together.
const FEATURE_LAYERS = [
  ['analytics', 'audio', 'keys', 'media', 'status', 'terminal', 'updater', 'usage', 'workspace'],
  ['follow', 'plugins', 'settings'],
  ['sessions'],
  ['launch', 'viewers'],
  ['stage'],
  ['office'],
  ['memory'],
];
const FOLDERS_OUTSIDE_FEATURES = ['ipc', 'store', 'common', 'shell', 'styles'];
const FEATURES = FEATURE_LAYERS.flat();
for (const entry of readdirSync(new URL('./src', import.meta.url), { withFileTypes: true })) {
  if (entry.isDirectory() && !FEATURES.includes(entry.name) && !FOLDERS_OUTSIDE_FEATURES.includes(entry.name)) {
    throw new Error(`ui/src/${entry.name} is a new folder: give it a layer in FEATURE_LAYERS (eslint.config.js)`);
  }
}

// An import that climbs out to one of these top folders of ui/src.
const intoFolders = (names) => `^(\\.\\./)+(${names.join('|')})(/.*)?$`;

const featureRules = FEATURE_LAYERS.flatMap((layer, at) =>
  layer.map((name) => ({
    files: [`src/${name}/**/*.{ts,tsx}`],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          ...storeAndIpcDoors,
          patterns: [
            ...storeAndIpcDoors.patterns,
            {
              regex: intoFolders([
                ...FEATURE_LAYERS.slice(at)
                  .flat()
                  .filter((n) => n !== name),
                'shell',
              ]),
              message: 'A feature imports only features of a lower layer (FEATURE_LAYERS in eslint.config.js); move a piece they share to ui/src/common.',
            },
          ],
        },
      ],
    },
  })),
);

export default tseslint.config(
  { ignores: ['dist', 'node_modules'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { globals: { ...globals.browser } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      'no-restricted-syntax': ['error', shellGlobal, bridgeGlobal],
      'no-restricted-imports': ['error', storeAndIpcDoors],
    },
  },
  ...featureRules,
  {
    files: ['src/common/**/*.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          ...storeAndIpcDoors,
          patterns: [
            ...storeAndIpcDoors.patterns,
            {
              regex: intoFolders([...FEATURES, 'shell']),
              message: 'ui/src/common sits below the features: it imports none of them, nor the shell.',
            },
          ],
        },
      ],
    },
  },
  {
    files: ['src/ipc/**/*.ts'],
    rules: { 'no-restricted-syntax': 'off', 'no-restricted-imports': 'off' },
  },
  {
    files: ['src/store/**/*.ts'],
    rules: { 'no-restricted-imports': ['error', { patterns: [{ group: ['**/ipc/*'], message: 'Import the command layer from its index.' }] }] },
  },
  {
    files: ['*.config.{js,ts}', '../tests/**/*.{js,mjs,ts}'],
    languageOptions: { globals: { ...globals.node } },
  },
);
