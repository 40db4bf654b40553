import { useEffect } from 'react';
import { useSettings, type Appearance } from '../store';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function resolveAppearance(mode: Appearance, systemDark: boolean): 'light' | 'dark' {
  return mode === 'system' ? (systemDark ? 'dark' : 'light') : mode;
}

/// Keeps the root element's data-theme on the chosen appearance, following the system while
/// the choice is "system".
export function useAppearanceFollower(): void {
  const appearance = useSettings((s) => s.appearance);
  useEffect(() => {
    const mq = window.matchMedia?.(DARK_QUERY);
    const apply = () => {
      document.documentElement.dataset.theme = resolveAppearance(appearance, mq?.matches ?? false);
    };
    apply();
    if (appearance !== 'system' || !mq) return;
    mq.addEventListener('change', apply);
    return () => mq.removeEventListener('change', apply);
  }, [appearance]);
}
