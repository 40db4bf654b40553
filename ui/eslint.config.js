import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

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
      'no-restricted-imports': ['error', {
        paths: [{ name: 'zustand', message: 'State lives in ui/src/store; import its hooks from there.' }],
        patterns: [
          { group: ['zustand/*'], message: 'State lives in ui/src/store.' },
          { group: ['**/ipc/*'], message: 'Import the command layer from its index (ui/src/ipc).' },
          { group: ['**/store/*'], message: 'Import the store from its index (ui/src/store).' },
        ],
      }],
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
