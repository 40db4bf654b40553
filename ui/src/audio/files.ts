// Plain rules of the audio pages: which files are audio, the names imported files get, renames,
// the per-file settings and how times read.

const AUDIO_EXT = /\.(mp3|wav|m4a|aac|ogg|oga|flac)$/i;

export const isAudioFile = (path: string): boolean => AUDIO_EXT.test(path);

export const baseName = (path: string): string => path.slice(path.lastIndexOf('/') + 1);

export const dirName = (path: string): string => {
  const i = path.lastIndexOf('/');
  return i <= 0 ? (i === 0 ? '/' : '') : path.slice(0, i);
};

/// The folder of an audio page inside its session's working folder.
export const audioFolder = (workdir: string, pageId: string): string => `${workdir.replace(/\/+$/, '')}/media_audio/${pageId}`;

/// The name an imported file is stored under. Letters and digits of every script are kept (two
/// Japanese names must not both become "__.mp3"), as are "_", "." and "-"; anything else,
/// the path separator among them, becomes "_". A leading dot would hide the file from the
/// folder's listing, so it becomes "_" too.
export function importName(original: string): string {
  const name = original.normalize('NFC').replace(/[^\p{L}\p{M}\p{N}_.-]/gu, '_');
  if (name === '' || /^\.+$/.test(name)) return 'audio';
  return name.startsWith('.') ? `_${name.slice(1)}` : name;
}

/// `name`, or the first of "stem-2.ext", "stem-3.ext", ... that is not in `taken`: an import
/// never overwrites a file already in the folder.
export function uniqueName(name: string, taken: ReadonlySet<string>): string {
  if (!taken.has(name)) return name;
  const dot = name.lastIndexOf('.');
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  for (let n = 2; ; n++) {
    const candidate = `${stem}-${n}${ext}`;
    if (!taken.has(candidate)) return candidate;
  }
}

/// The name a rename commits to, or null when nothing is to be done. The old name's extension
/// (from its last dot, when that dot is not the first character) is appended unless the new
/// name already ends with it in any letter case.
export function renameTarget(oldName: string, typed: string): string | null {
  const name = typed.trim();
  if (name === '' || name === oldName) return null;
  const dot = oldName.lastIndexOf('.');
  const ext = dot > 0 ? oldName.slice(dot) : '';
  if (ext && !name.toLowerCase().endsWith(ext.toLowerCase())) return name + ext;
  return name;
}

/// Minutes, a colon and two-digit seconds, rounded down; anything not finite or negative is 0:00.
export function formatTime(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export interface FileValues {
  a?: number | null;
  b?: number | null;
  loop?: boolean;
  speed?: number;
  key?: number;
  volume?: number;
}

export interface LastValues {
  volume?: number;
  speed?: number;
  loop?: boolean;
  key?: number;
}

/// settings.json of an audio page: one entry per file name, and `_last`.
export type AudioPageSettings = Record<string, FileValues | LastValues>;

export interface LoadValues {
  a: number | null;
  b: number | null;
  loop: boolean;
  speed: number;
  key: number;
  volume: number;
}

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const bool = (v: unknown): boolean | undefined => (typeof v === 'boolean' ? v : undefined);
const point = (v: unknown): number | null => num(v) ?? null;

/// The values a file is loaded with: its own A and B (never `_last`'s), and loop, speed, key
/// and volume from its own entry, else from `_last`, else the player's defaults.
export function loadValues(settings: AudioPageSettings, name: string): LoadValues {
  const own = (settings[name] ?? {}) as FileValues;
  const last = (settings._last ?? {}) as LastValues;
  return {
    a: point(own.a),
    b: point(own.b),
    loop: bool(own.loop) ?? bool(last.loop) ?? false,
    speed: num(own.speed) ?? num(last.speed) ?? 100,
    key: num(own.key) ?? num(last.key) ?? 0,
    volume: num(own.volume) ?? num(last.volume) ?? 1,
  };
}

/// Merges a change into the file's entry and makes `_last` follow it; `current` stands in for
/// values the entry does not have.
export function remember(
  settings: AudioPageSettings,
  name: string,
  change: FileValues,
  current: { volume: number; speed: number; loop: boolean; key: number },
): AudioPageSettings {
  const entry: FileValues = { ...((settings[name] ?? {}) as FileValues), ...change };
  return {
    ...settings,
    [name]: entry,
    _last: {
      volume: entry.volume ?? current.volume,
      speed: entry.speed ?? current.speed,
      loop: entry.loop ?? current.loop,
      key: entry.key ?? current.key,
    },
  };
}

/// Reads settings.json; anything that is not a JSON object gives an empty one.
export function parseSettings(text: string): AudioPageSettings {
  try {
    const v: unknown = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as AudioPageSettings) : {};
  } catch {
    return {};
  }
}

export const settingsText = (s: AudioPageSettings): string => `${JSON.stringify(s, null, 2)}\n`;

/// "rec-YYYYMMDD-HHMMSS.wav" in local time.
export function recordingName(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `rec-${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}-${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}.wav`;
}
