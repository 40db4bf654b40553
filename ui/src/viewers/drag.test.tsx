import { cleanup, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { boxPresses } from './drag';
import { BOXES, readBox } from './layout';

const RULE = BOXES.devPreview;

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

function Box() {
  const [box, setBox] = useState(() => readBox(RULE));
  const presses = boxPresses(box, setBox, RULE);
  return (
    <div data-box={JSON.stringify(box)}>
      <div className="bar" onMouseDown={presses.move} />
      <div className="grip" onMouseDown={presses.grip} />
    </div>
  );
}

const shown = () => JSON.parse(document.querySelector<HTMLElement>('[data-box]')!.dataset.box!);
const stored = () => JSON.parse(window.localStorage.getItem(RULE.key) ?? 'null');

describe('floating box presses', () => {
  it('move the box by its bar and resize it by its grip, storing it at each release', () => {
    render(<Box />);
    const { right, top, width, height } = RULE.defaults;
    fireEvent.mouseDown(document.querySelector('.bar')!, { clientX: 100, clientY: 100 });
    expect(document.body.style.cursor).toBe('grabbing');
    fireEvent.mouseMove(window, { clientX: 90, clientY: 130 });
    expect(shown()).toEqual({ right: right + 10, top: top + 30, width, height });
    expect(stored()).toBeNull();
    fireEvent.mouseUp(window);
    expect(stored()).toEqual(shown());
    expect(document.body.classList.contains('resizing')).toBe(false);

    // Dragging the grip right past the least width holds the box at it; the top-right stays.
    fireEvent.mouseDown(document.querySelector('.grip')!, { clientX: 0, clientY: 0 });
    expect(document.body.style.cursor).toBe('nesw-resize');
    fireEvent.mouseMove(window, { clientX: 1000, clientY: 20 });
    fireEvent.mouseUp(window);
    expect(stored()).toEqual({ right: right + 10, top: top + 30, width: RULE.resizeWidth, height: height + 20 });
  });
});
