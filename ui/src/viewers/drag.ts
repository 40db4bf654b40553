// A drag from a press to its release; the body carries "resizing" and the cursor meanwhile.
export function startDrag(e: React.MouseEvent, cursor: string, move: (dx: number, dy: number, ev: MouseEvent) => void, end?: () => void) {
  e.preventDefault();
  const x0 = e.clientX;
  const y0 = e.clientY;
  document.body.classList.add('resizing');
  document.body.style.cursor = cursor;
  const onMove = (ev: MouseEvent) => move(ev.clientX - x0, ev.clientY - y0, ev);
  const onUp = () => {
    window.removeEventListener('mousemove', onMove);
    window.removeEventListener('mouseup', onUp);
    document.body.classList.remove('resizing');
    document.body.style.cursor = '';
    end?.();
  };
  window.addEventListener('mousemove', onMove);
  window.addEventListener('mouseup', onUp);
}
