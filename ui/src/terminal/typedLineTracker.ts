// Rebuilds the line a user submits in a terminal from the raw typed data, skipping escape
// sequences (arrow keys, function keys, pasted OSC) so they leave no trace in the line.

type EscState = 'none' | 'esc' | 'csi' | 'ss3' | 'osc';

interface LineState {
  buffer: string;
  state: EscState;
}

export type SubmitListener = (id: string, line: string) => void;

export class TypedLineTracker {
  private readonly lines = new Map<string, LineState>();
  private readonly listeners = new Set<SubmitListener>();

  /// `record` receives every non-empty submitted line (the store's setLastInput).
  constructor(private readonly record: (id: string, line: string) => void) {}

  feed(id: string, data: string): void {
    const st = this.lines.get(id) ?? { buffer: '', state: 'none' };
    for (const ch of data) {
      const code = ch.codePointAt(0)!;
      switch (st.state) {
        case 'esc':
          if (ch === '[') st.state = 'csi';
          else if (ch === 'O' || ch === 'N') st.state = 'ss3';
          else if (ch === ']' || ch === 'P') st.state = 'osc';
          else if (code !== 27) st.state = 'none';
          continue;
        case 'csi':
          if (code >= 64 && code <= 126) st.state = 'none';
          continue;
        case 'ss3':
          st.state = 'none';
          continue;
        case 'osc':
          if (code === 7 || code === 156) st.state = 'none';
          continue;
        case 'none':
          break;
      }
      if (ch === '\r' || ch === '\n') {
        const line = st.buffer.trim();
        st.buffer = '';
        if (line) this.record(id, line);
        for (const l of this.listeners) l(id, line);
      } else if (code === 127 || code === 8) {
        st.buffer = [...st.buffer].slice(0, -1).join('');
      } else if (code === 27) {
        st.state = 'esc';
      } else if (code >= 32) {
        st.buffer += ch;
      }
    }
    this.lines.set(id, st);
  }

  onSubmit(listener: SubmitListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  forget(id: string): void {
    this.lines.delete(id);
  }
}
