// List items of the rich-text editor drawn with plain DOM in the markup and classes of Crepe's
// own list item block (so its theme applies): a bullet, a number or a check box beside the
// item's content. Crepe's version mounts a Vue app and sanitises its icon per item, and moves the
// selection in the frame after each item appears, which on a note of thousands of items is most
// of the time it takes to open.
import type { Node } from '@milkdown/kit/prose/model';
import type { NodeViewConstructor } from '@milkdown/kit/prose/view';
import { listItemSchema } from '@milkdown/kit/preset/commonmark';
import { $view } from '@milkdown/kit/utils';

const svg = (body: string, clip: string) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g clip-path="url(#${clip})">${body}</g><defs><clipPath id="${clip}"><rect width="24" height="24"/></clipPath></defs></svg>`;

const BULLET = svg('<circle cx="12" cy="12" r="3"/>', 'clip0_952_6527');
const CHECKED = svg(
  '<path d="M19 3H5C3.9 3 3 3.9 3 5V19C3 20.1 3.9 21 5 21H19C20.1 21 21 20.1 21 19V5C21 3.9 20.1 3 19 3ZM10.71 16.29C10.32 16.68 9.69 16.68 9.3 16.29L5.71 12.7C5.32 12.31 5.32 11.68 5.71 11.29C6.1 10.9 6.73 10.9 7.12 11.29L10 14.17L16.88 7.29C17.27 6.9 17.9 6.9 18.29 7.29C18.68 7.68 18.68 8.31 18.29 8.7L10.71 16.29Z"/>',
  'clip0_1803_1151',
);
const UNCHECKED = svg(
  '<path d="M18 19H6C5.45 19 5 18.55 5 18V6C5 5.45 5.45 5 6 5H18C18.55 5 19 5.45 19 6V18C19 18.55 18.55 19 18 19ZM19 3H5C3.9 3 3 3.9 3 5V19C3 20.1 3.9 21 5 21H19C20.1 21 21 20.1 21 19V5C21 3.9 20.1 3 19 3Z"/>',
  'clip0_1803_535',
);

/// The icons are parsed once; each item gets a clone.
const templates = new Map<string, Element>();
function icon(markup: string): Element {
  let t = templates.get(markup);
  if (!t) {
    const holder = document.createElement('template');
    holder.innerHTML = markup;
    t = holder.content.firstElementChild!;
    templates.set(markup, t);
  }
  return t.cloneNode(true) as Element;
}

/// What the label of an item shows: its kind (the class of Crepe's theme) and the icon or text.
export function listLabel(attrs: { label?: string; listType?: string; checked?: boolean | null }): { kind: string; icon?: string; text?: string } {
  if (attrs.checked == null) return attrs.listType === 'bullet' ? { kind: 'bullet', icon: BULLET } : { kind: 'ordered', text: attrs.label ?? '' };
  return attrs.checked ? { kind: 'checked', icon: CHECKED } : { kind: 'unchecked', icon: UNCHECKED };
}

export const plainListItemView = $view(listItemSchema.node, (): NodeViewConstructor => (initial, view, getPos) => {
  const dom = document.createElement('div');
  dom.className = 'milkdown-list-item-block';
  const li = document.createElement('li');
  li.className = 'list-item';
  const wrapper = document.createElement('div');
  wrapper.className = 'label-wrapper';
  wrapper.contentEditable = 'false';
  const label = document.createElement('span');
  wrapper.append(label);
  const children = document.createElement('div');
  children.className = 'children';
  const contentDOM = document.createElement('div');
  contentDOM.className = 'content-dom';
  contentDOM.setAttribute('data-content-dom', 'true');
  children.append(contentDOM);
  li.append(wrapper, children);
  dom.append(li);

  let node = initial;
  let shown = '';
  const draw = (n: Node) => {
    const l = listLabel(n.attrs);
    const key = `${l.kind}|${l.text ?? ''}|${view.editable}`;
    if (key === shown) return;
    shown = key;
    label.className = `milkdown-icon label ${l.kind}${view.editable ? '' : ' readonly'}`;
    if (l.icon) label.replaceChildren(icon(l.icon));
    else label.textContent = l.text ?? '';
  };
  draw(initial);

  // A press on a check box toggles it; the press never moves the caret.
  wrapper.addEventListener('pointerdown', (e) => {
    e.stopPropagation();
    e.preventDefault();
    if (node.attrs.checked == null || !view.editable) return;
    const pos = getPos();
    if (pos == null) return;
    if (!view.hasFocus()) view.focus();
    view.dispatch(view.state.tr.setNodeAttribute(pos, 'checked', !node.attrs.checked));
  });

  return {
    dom,
    contentDOM,
    update(updated) {
      if (updated.type !== initial.type) return false;
      node = updated;
      draw(updated);
      return true;
    },
    ignoreMutation(mutation) {
      if ((mutation.type as string) === 'selection') return false;
      if (contentDOM === mutation.target && mutation.type === 'attributes') return true;
      return !contentDOM.contains(mutation.target);
    },
    selectNode() {
      li.classList.add('ProseMirror-selectednode');
      dom.classList.add('selected');
    },
    deselectNode() {
      li.classList.remove('ProseMirror-selectednode');
      dom.classList.remove('selected');
    },
  };
});
