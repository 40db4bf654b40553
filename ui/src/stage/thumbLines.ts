// The last meaningful lines of a session's terminal, for its thumbnail: the agents' spinners,
// hints, input-box borders and git chatter are skipped, a spinner marks the session busy.

export const MAX_THUMB_LINES = 6;
export const MAX_SCAN_LINES = 200;

export interface ThumbLines {
  lines: string[];
  busy: boolean;
  /// For a session whose agent ended with an error: the reason it gave, when its screen shows one.
  error?: string | null;
}

const BUSY = [/esc to interrupt/i, /↑\s*[\d.]+k?\s*tokens/i, /^[✶✳✻✽✢✧✦✺❉◐◓◑◒]/u, /^\S+\s+for\s+\d+s\b/u];

const NOISE = [
  /\bfor shortcuts\b/i,
  /(shift\+tab|ctrl\+[a-z] to|auto mode on|to cycle\)|for agents|to paste|to expand\))/i,
  /^[▶⏵►╭╮╰╯│┌┐└┘╔╗╚╝║⎿├╴>›❯·•]/u,
  /^[\s─━═╌╍•·=*_.-]+$/u,
  /^\(use\s+["']/,
  /\(ctrl\+o\s+to\s+expand\)/i,
  /^[.…]*\s*\+\d+\s+lines?\b/i,
  /^(On branch\b|Changes not staged|Changes to be committed|Untracked files|nothing to commit|no changes added|HEAD detached|Your branch )/i,
];

/// The buffer's lines top to bottom: `count` of them, line i's text from `lineAt(i)`. They are
/// read from the bottom up, each only once the scan comes to it, and only the last 200 are
/// looked at. Reading all 200 first turned each of them into text: two dozen busy thumbnails
/// read that way held the page's thread about 15 ms at every tick of their clock
/// (tests/e2e/thumbs.bench.mjs), and an answer of the back end that came meanwhile waited. A
/// busy terminal's last six lines are its last six.
export function thumbLines(count: number, lineAt: (i: number) => string): ThumbLines {
  const picked: string[] = [];
  let busy = false;
  const stop = Math.max(0, count - MAX_SCAN_LINES);
  for (let i = count - 1; i >= stop && picked.length < MAX_THUMB_LINES; i--) {
    const line = lineAt(i).replace(/\s+$/u, '');
    const trimmed = line.trim();
    if (trimmed === '') continue;
    if (BUSY.some((re) => re.test(trimmed))) {
      busy = true;
      continue;
    }
    if (NOISE.some((re) => re.test(trimmed))) continue;
    picked.push(line);
  }
  return { lines: picked.reverse(), busy };
}

// The words an agent's failure report is made of. An agent that gives up prints its reason and
// then advice and links below it (claude offline: "Unable to connect to Anthropic services",
// "Failed to connect to api.anthropic.com: ENOTFOUND", then a URL last).
const FAILURE =
  /\b(error|unable|failed|failure|cannot|can't|couldn't|could not|denied|refused|invalid|fatal|exception|panic|not found|timed out|ENOTFOUND|EAI_AGAIN|ECONN[A-Z]+|ETIMEDOUT|E[A-Z]*UNREACH|EACCES|EPERM|ENOENT|EPIPE)\b|エラー|失敗|できません/iu;

const MAX_REASON_LINES = 3;

/// The agent's error line of a screen that ended in an error: the lowest run of lines that read
/// as a failure report (from the bottom, within the last 200; blank lines inside it are
/// skipped), at most three, joined; null when no line does.
export function errorLine(count: number, lineAt: (i: number) => string): string | null {
  const stop = Math.max(0, count - MAX_SCAN_LINES);
  const run: string[] = [];
  for (let i = count - 1; i >= stop && run.length < MAX_REASON_LINES; i--) {
    const trimmed = lineAt(i).trim();
    if (trimmed === '') continue;
    if (FAILURE.test(trimmed) && !NOISE.some((re) => re.test(trimmed))) run.push(trimmed);
    else if (run.length) break;
  }
  return run.length ? run.reverse().join(' ') : null;
}

/// Whether two readings differ enough to redraw.
export function sameLines(a: ThumbLines, b: ThumbLines): boolean {
  return a.busy === b.busy && (a.error ?? null) === (b.error ?? null) && a.lines.join('\n') === b.lines.join('\n');
}
