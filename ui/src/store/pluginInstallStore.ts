// Which plugins are installed, as last read from the plugin root. A cache: right after each
// refresh, blind to folders changed on disk since.
import { create } from 'zustand';
import { pluginListInstalled } from '../ipc';

export interface PluginInstallState {
  installed: ReadonlySet<string>;
  loading: boolean;
  refresh(): Promise<void>;
}

/// The reader is a parameter so tests can hold answers back and release them out of order.
export function createPluginInstallStore(read: () => Promise<string[]> = () => pluginListInstalled()) {
  // Every read gets a number; only the most recently started one may store its answer, so a
  // slow early read that lands last cannot bring back a list an install or uninstall changed.
  let latest = 0;
  return create<PluginInstallState>()((set) => ({
    installed: new Set<string>(),
    loading: false,
    async refresh() {
      const mine = ++latest;
      set({ loading: true });
      try {
        const ids = await read();
        if (mine === latest) set({ installed: new Set(ids), loading: false });
      } catch (err) {
        console.warn('plugin list failed:', err);
        if (mine === latest) set({ loading: false });
      }
    },
  }));
}

export const usePluginInstalls = createPluginInstallStore();
