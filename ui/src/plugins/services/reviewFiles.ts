// Rewrites of the small JSON files beside state.json. The agent merges into the same files
// while it fetches, so every rewrite starts from a fresh read; a file that exists but cannot be
// read or parsed is left alone rather than replaced with what the view last saw.
import { readJsonForUpdate, workspaceJson } from '../workspaceFiles';

export interface FileDeps {
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<void>;
  sleep(ms: number): Promise<void>;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/// Applies `change` to the file's current map (a missing file is {}) and writes the result.
/// Resolves false, writing nothing, when the file cannot be read, does not parse, holds
/// something other than an object, or the change leaves it as it was.
export async function updateJsonMap(d: FileDeps, path: string, change: (current: Record<string, unknown>) => Record<string, unknown>): Promise<boolean> {
  let current: Record<string, unknown>;
  try {
    const r = await readJsonForUpdate(d.read, path, d.sleep);
    if (r.kind === 'missing') current = {};
    else if (isObject(r.value)) current = r.value;
    else return false;
  } catch (err) {
    console.warn('[review] left alone:', err);
    return false;
  }
  const next = change(current);
  if (JSON.stringify(next) === JSON.stringify(current)) return false;
  try {
    await d.write(path, workspaceJson(next));
    return true;
  } catch (err) {
    console.warn('[review] write failed:', err);
    return false;
  }
}

export const without = (key: string) => (m: Record<string, unknown>) => {
  if (!Object.hasOwn(m, key)) return m;
  const next = { ...m };
  delete next[key];
  return next;
};
