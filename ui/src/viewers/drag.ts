// A drag from a press to its release; the body carries "resizing" and the cursor meanwhile.
import { movedBox, resizedBox, writeBox, type BoxRule, type FloatingBox } from './layout';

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

/// The two presses of a floating viewer's box: `move` by its bar and `grip` by its bottom-left
/// grip, each storing the box under `rule` at the release.
export function boxPresses(box: FloatingBox, setBox: (box: FloatingBox) => void, rule: BoxRule) {
  return {
    move(e: React.MouseEvent) {
      const start = box;
      let last = start;
      startDrag(
        e,
        'grabbing',
        (dx, dy) => setBox((last = movedBox(start, dx, dy))),
        () => writeBox(rule, last),
      );
    },
    grip(e: React.MouseEvent) {
      e.stopPropagation();
      const start = box;
      let last = start;
      startDrag(
        e,
        'nesw-resize',
        (dx, dy) => setBox((last = resizedBox(start, dx, dy, rule))),
        () => writeBox(rule, last),
      );
    },
  };
}
