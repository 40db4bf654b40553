// The language support of the editor, chosen from the file's path.
import type { Extension } from '@codemirror/state';
import { javascript } from '@codemirror/lang-javascript';
import { json } from '@codemirror/lang-json';
import { css } from '@codemirror/lang-css';
import { html } from '@codemirror/lang-html';
import { markdown } from '@codemirror/lang-markdown';
import { python } from '@codemirror/lang-python';
import { rust } from '@codemirror/lang-rust';
import { sql } from '@codemirror/lang-sql';

export type LanguageFamily =
  { kind: 'javascript'; jsx: boolean; typescript: boolean } | { kind: 'json' | 'css' | 'html' | 'markdown' | 'python' | 'rust' | 'sql' | 'plain' };

export function languageOf(path: string): LanguageFamily {
  const p = path.toLowerCase();
  const ext = /\.([a-z0-9]+)$/.exec(p)?.[1] ?? '';
  switch (ext) {
    case 'ts':
    case 'tsx':
    case 'js':
    case 'jsx':
    case 'mjs':
    case 'cjs':
      return { kind: 'javascript', jsx: ext === 'tsx' || ext === 'jsx', typescript: ext === 'ts' || ext === 'tsx' };
    case 'json':
    case 'jsonc':
      return { kind: 'json' };
    case 'css':
    case 'scss':
    case 'less':
      return { kind: 'css' };
    case 'html':
    case 'htm':
    case 'svg':
      return { kind: 'html' };
    case 'md':
    case 'markdown':
      return { kind: 'markdown' };
    case 'py':
      return { kind: 'python' };
    case 'rs':
      return { kind: 'rust' };
    case 'sql':
      return { kind: 'sql' };
    default:
      return { kind: 'plain' };
  }
}

export function languageExtension(family: LanguageFamily): Extension {
  switch (family.kind) {
    case 'javascript':
      return javascript({ jsx: family.jsx, typescript: family.typescript });
    case 'json':
      return json();
    case 'css':
      return css();
    case 'html':
      return html();
    case 'markdown':
      return markdown();
    case 'python':
      return python();
    case 'rust':
      return rust();
    case 'sql':
      return sql();
    case 'plain':
      return [];
  }
}
