import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, useSessionStore, useSettings } from '../store';
import { SettingsDrawer } from './SettingsDrawer';
import { useAppearanceFollower } from './appearance';

beforeEach(() => {
  localStorage.clear();
  useSettings.setState({ ...DEFAULT_SETTINGS });
  useSessionStore.setState({ drawerMode: null, drawerWidth: 380, overlayCount: 0 });
});
afterEach(cleanup);

describe('settings drawer', () => {
  it('switches between shortcuts and settings, counting as an overlay while open', () => {
    render(<SettingsDrawer />);
    const drawer = document.querySelector('.shortcut-drawer')!;
    expect(drawer.getAttribute('aria-hidden')).toBe('true');
    act(() => useSessionStore.getState().toggleDrawer());
    expect(screen.getByText('キーボードショートカット')).toBeTruthy();
    expect(useSessionStore.getState().overlayCount).toBe(1);
    act(() => useSessionStore.getState().toggleDrawer('settings'));
    expect(screen.getByText('設定', { selector: '.drawer-title' })).toBeTruthy();
    act(() => useSessionStore.getState().toggleDrawer('settings'));
    expect(drawer.className).toBe('shortcut-drawer');
    expect(useSessionStore.getState().overlayCount).toBe(0);
  });

  it('drags no narrower than 240 px and no wider than 800 px', () => {
    useSessionStore.setState({ drawerMode: 'settings' });
    render(<SettingsDrawer />);
    fireEvent.mouseDown(screen.getByTitle('ドラッグして幅を変更'));
    expect(document.body.classList.contains('resizing')).toBe(true);
    const widths = [window.innerWidth - 500, window.innerWidth - 10, 0].map((x) => {
      fireEvent.mouseMove(window, { clientX: x });
      return useSessionStore.getState().drawerWidth;
    });
    fireEvent.mouseUp(window);
    expect(widths).toEqual([500, 240, 800]);
    expect(document.body.classList.contains('resizing')).toBe(false);
  });

  it('bounds the font size controls and labels the follow delay', () => {
    useSessionStore.setState({ drawerMode: 'settings' });
    render(<SettingsDrawer />);
    const plus = () => screen.getByTitle('大きく (Ctrl++)') as HTMLButtonElement;
    const minus = () => screen.getByTitle('小さく (Ctrl+−)') as HTMLButtonElement;
    const reset = () => screen.getByTitle('既定値 (13px) に戻す (Ctrl+0)') as HTMLButtonElement;
    expect(reset().disabled).toBe(true);
    for (let i = 0; i < 15; i++) if (!plus().disabled) fireEvent.click(plus());
    expect([useSettings.getState().terminalFontSize, plus().disabled]).toEqual([24, true]);
    expect(screen.getByText('24px')).toBeTruthy();
    fireEvent.click(reset());
    for (let i = 0; i < 5; i++) fireEvent.click(minus());
    expect([useSettings.getState().terminalFontSize, minus().disabled]).toEqual([9, true]);

    expect(screen.getByText('2.0 秒')).toBeTruthy();
    fireEvent.change(document.querySelector('input[max="10000"]')!, { target: { value: '0' } });
    expect(screen.getByText('即時')).toBeTruthy();

    fireEvent.click(screen.getByText('クラシック (今のまま)'));
    expect(useSettings.getState().terminalTheme).toBe('classic');
    expect(JSON.parse(localStorage.getItem('korvane.settings.v1')!).terminalTheme).toBe('classic');
  });
});

describe('appearance follower', () => {
  it('follows the system only while the choice is "system"', () => {
    let dark = false;
    const listeners = new Set<() => void>();
    vi.stubGlobal('matchMedia', () => ({
      get matches() {
        return dark;
      },
      addEventListener: (_: string, fn: () => void) => listeners.add(fn),
      removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
    }));
    function Probe() {
      useAppearanceFollower();
      return null;
    }
    render(<Probe />);
    const theme = () => document.documentElement.dataset.theme;
    expect(theme()).toBe('dark');
    act(() => useSettings.getState().setAppearance('system'));
    expect(theme()).toBe('light');
    dark = true;
    listeners.forEach((fn) => fn());
    expect(theme()).toBe('dark');
    act(() => useSettings.getState().setAppearance('light'));
    expect([theme(), listeners.size]).toEqual(['light', 0]);
    vi.unstubAllGlobals();
  });
});
