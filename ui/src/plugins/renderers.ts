// What each plugin adds to the shared plugin view, looked up by plugin id.
import type { ReactNode } from 'react';
import type { SessionRecord } from '../store';
import { entryForPlugin, isBuiltinPlugin, pluginDisplayName, USER_PLUGIN_ICON } from './catalog';
import type { PluginState } from './workspaceFiles';

export interface RenderArgs {
  state: PluginState | null;
  session: SessionRecord;
}

export interface ExpertTab {
  id: string;
  label: string;
  icon: string;
  render(args: RenderArgs): ReactNode;
}

export interface PluginRenderer {
  pluginId: string;
  title: string;
  icon: string;
  iconUrl?: string;
  renderSidebar?(args: RenderArgs): ReactNode;
  renderSetup?(session: SessionRecord): ReactNode;
  expertTabs?: ExpertTab[];
  tabBarExtra?(args: RenderArgs): ReactNode;
  refreshPrompt?: string;
  isReportView?(state: PluginState | null): boolean;
  isCustom?: boolean;
  notesMode?: boolean;
  browser?: boolean;
}

export const USER_PLUGIN_REFRESH_PROMPT =
  'CLAUDE.md と ./memory.md に従い、データを取得し直して ./artifact.html と ./state.json を更新してください。質問・選択肢は出さないこと。';

const registry = new Map<string, PluginRenderer>([
  ['browser', { pluginId: 'browser', title: 'ブラウザ', icon: '🌐', browser: true, isReportView: () => false }],
]);

/// A plugin's own renderer replaces whatever the registry held for its id.
export function registerPluginRenderer(renderer: PluginRenderer): void {
  registry.set(renderer.pluginId, renderer);
}

export function rendererFor(pluginId: string): PluginRenderer {
  const own = registry.get(pluginId);
  if (own) return own;
  if (isBuiltinPlugin(pluginId)) {
    // A built-in plugin whose own renderer is not registered: the frame with its catalogue face.
    const e = entryForPlugin(pluginId);
    return e.iconUrl ? { pluginId, title: e.label, icon: e.icon, iconUrl: e.iconUrl } : { pluginId, title: e.label, icon: e.icon };
  }
  return {
    pluginId,
    title: pluginDisplayName(pluginId),
    icon: USER_PLUGIN_ICON,
    isCustom: true,
    isReportView: () => true,
    refreshPrompt: USER_PLUGIN_REFRESH_PROMPT,
  };
}

export function isReportView(r: PluginRenderer, state: PluginState | null): boolean {
  return r.isReportView ? r.isReportView(state) : state?.view === 'report';
}
