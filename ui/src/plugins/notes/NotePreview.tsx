// A note rendered: GitHub Markdown, raw HTML as its literal text, addresses through the Markdown
// viewer's scheme list plus the notes' own links, which open a tab of the view; an "artifact"
// code block runs as a sandboxed page that reaches neither the interface nor the network.
import { memo } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { openUrl } from '../../ipc';
import { ARTIFACT_POLICY } from '../ArtifactFrame';
import { previewUrl, tabIdOfLink } from './noteModel';

const artifactDocument = (text: string) => `<meta http-equiv="Content-Security-Policy" content="${ARTIFACT_POLICY}">${text}`;

const components: Components = {
  a: ({ href, children, node: _node, ...rest }) => {
    const tabId = href ? tabIdOfLink(href) : null;
    if (tabId !== null)
      return (
        <a
          {...rest}
          href={href}
          className="note-link"
          data-note-id={tabId}
          onClick={(e) => {
            e.preventDefault();
            window.dispatchEvent(new CustomEvent('korvane:open-tab', { detail: { tabId } }));
          }}
        >
          {children}
        </a>
      );
    return (
      <a
        {...rest}
        href={href || undefined}
        target="_blank"
        rel="noreferrer noopener"
        onClick={(e) => {
          e.preventDefault();
          if (href && !href.startsWith('#')) void openUrl(href).catch(() => undefined);
        }}
      >
        {children}
      </a>
    );
  },
  code: ({ className, children, node: _node, ...rest }) => {
    if (className === 'language-artifact') {
      const text = String(children).replace(/\n$/, '');
      return <iframe className="note-artifact" title="artifact" sandbox="allow-scripts" srcDoc={artifactDocument(text)} />;
    }
    return (
      <code {...rest} className={className}>
        {children}
      </code>
    );
  },
  pre: ({ children, node, ...rest }) => {
    const code = node?.children[0];
    const lang = code && code.type === 'element' ? code.properties?.className : undefined;
    if (Array.isArray(lang) && lang.includes('language-artifact')) return <>{children}</>;
    return <pre {...rest}>{children}</pre>;
  },
};

export const NotePreview = memo(function NotePreview({ text, className = '' }: { text: string; className?: string }) {
  return (
    <div className={`note-preview ${className}`}>
      <Markdown remarkPlugins={[remarkGfm]} urlTransform={previewUrl} components={components}>
        {text}
      </Markdown>
    </div>
  );
});
