import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { RegionBoundary } from './RegionBoundary';

let broken = true;
function Fragile() {
  if (broken) throw new Error('cannot draw the stage');
  return <p>stage drawn</p>;
}

describe('region boundary', () => {
  afterEach(cleanup);

  it('shows the failing region its error, keeps the others, and draws again on request', () => {
    // One render exception used to leave the whole window empty.
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(
      <div>
        <RegionBoundary region="stage">
          <Fragile />
        </RegionBoundary>
        <RegionBoundary region="drawer">
          <p>drawer drawn</p>
        </RegionBoundary>
      </div>,
    );
    expect(screen.getByRole('alert').textContent).toContain('cannot draw the stage');
    expect(screen.getByRole('alert').getAttribute('data-region')).toBe('stage');
    expect(screen.getByText('drawer drawn')).toBeTruthy();
    broken = false;
    fireEvent.click(screen.getByText('再表示'));
    expect(screen.getByText('stage drawn')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
