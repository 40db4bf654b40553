// Markdown of the librarian's answers as React elements: headings, paragraphs, lists, quotes,
// fenced code, tables, and inline code, bold, italics, strike-through and web links. Text is
// never parsed as HTML: a tag in an answer shows as the characters it is made of.
import type { ReactNode } from 'react';

const INLINE = /(`+)([\s\S]*?)\1|\*\*([\s\S]+?)\*\*|__([\s\S]+?)__|~~([\s\S]+?)~~|\*([^*\s][^*]*?)\*|_([^_\s][^_]*?)_|\[([^\]]+)\]\(([^)\s]+)\)/g;

export function inline(text: string, key = 'i'): ReactNode[] {
  const out: ReactNode[] = [];
  let last = 0;
  let n = 0;
  for (const m of text.matchAll(INLINE)) {
    const at = m.index ?? 0;
    if (at > last) out.push(text.slice(last, at));
    const k = `${key}.${n++}`;
    if (m[1] !== undefined) out.push(<code key={k}>{m[2]?.trim()}</code>);
    else if (m[3] !== undefined || m[4] !== undefined) out.push(<strong key={k}>{inline(m[3] ?? m[4] ?? '', k)}</strong>);
    else if (m[5] !== undefined) out.push(<del key={k}>{inline(m[5], k)}</del>);
    else if (m[6] !== undefined || m[7] !== undefined) out.push(<em key={k}>{inline(m[6] ?? m[7] ?? '', k)}</em>);
    else {
      const href = m[9] ?? '';
      const label = inline(m[8] ?? '', k);
      // Only web addresses become links; anything else (javascript:, file paths) stays text.
      out.push(
        /^https?:\/\//i.test(href) ? (
          <a key={k} href={href} rel="noreferrer">
            {label}
          </a>
        ) : (
          <span key={k}>{label}</span>
        ),
      );
    }
    last = at + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

const cells = (row: string) =>
  row
    .trim()
    .replace(/^\|/, '')
    .replace(/\|$/, '')
    .split('|')
    .map((c) => c.trim());
const isRule = (row: string) => /^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$/.test(row);

export function Markdown({ text, className }: { text: string; className?: string }) {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const blocks: ReactNode[] = [];
  let i = 0;
  const line = (k: number) => lines[k] ?? '';
  while (i < lines.length) {
    const l = line(i);
    const key = `b${i}`;
    if (!l.trim()) {
      i++;
      continue;
    }
    const fence = /^\s*(```|~~~)/.exec(l);
    if (fence) {
      const body: string[] = [];
      i++;
      while (
        i < lines.length &&
        !line(i)
          .trim()
          .startsWith(fence[1] ?? '```')
      )
        body.push(line(i++));
      i++;
      blocks.push(
        <pre key={key}>
          <code>{body.join('\n')}</code>
        </pre>,
      );
      continue;
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(l);
    if (heading) {
      const level = heading[1]?.length ?? 1;
      const content = inline((heading[2] ?? '').replace(/\s+#+\s*$/, ''), key);
      const Tag = `h${Math.min(6, level + 2)}` as 'h3';
      blocks.push(<Tag key={key}>{content}</Tag>);
      i++;
      continue;
    }
    if (l.includes('|') && isRule(line(i + 1))) {
      const head = cells(l);
      const rows: string[][] = [];
      i += 2;
      while (i < lines.length && line(i).includes('|') && line(i).trim()) rows.push(cells(line(i++)));
      blocks.push(
        <table key={key}>
          <thead>
            <tr>
              {head.map((c, j) => (
                <th key={j}>{inline(c, `${key}h${j}`)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((r, ri) => (
              <tr key={ri}>
                {head.map((_, j) => (
                  <td key={j}>{inline(r[j] ?? '', `${key}r${ri}c${j}`)}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>,
      );
      continue;
    }
    const list = /^\s*([-*+]|\d+[.)])\s+/;
    if (list.test(l)) {
      const ordered = /^\s*\d/.test(l);
      const items: string[] = [];
      while (i < lines.length && list.test(line(i))) {
        let item = line(i++).replace(list, '');
        while (i < lines.length && /^\s{2,}\S/.test(line(i)) && !list.test(line(i))) item += ' ' + line(i++).trim();
        items.push(item);
      }
      const children = items.map((t, j) => <li key={j}>{inline(t, `${key}l${j}`)}</li>);
      blocks.push(ordered ? <ol key={key}>{children}</ol> : <ul key={key}>{children}</ul>);
      continue;
    }
    if (/^\s*>/.test(l)) {
      const quoted: string[] = [];
      while (i < lines.length && /^\s*>/.test(line(i))) quoted.push(line(i++).replace(/^\s*>\s?/, ''));
      blocks.push(
        <blockquote key={key}>
          <Markdown text={quoted.join('\n')} />
        </blockquote>,
      );
      continue;
    }
    const para: string[] = [];
    while (i < lines.length && line(i).trim() && !/^(#{1,6}\s|\s*```|\s*~~~|\s*>|\s*([-*+]|\d+[.)])\s)/.test(line(i))) para.push(line(i++));
    if (!para.length) para.push(line(i++));
    blocks.push(<p key={key}>{para.flatMap((p, j) => (j ? [<br key={`br${j}`} />, ...inline(p, `${key}p${j}`)] : inline(p, `${key}p${j}`)))}</p>);
  }
  return <div className={className ? `markdown ${className}` : 'markdown'}>{blocks}</div>;
}
