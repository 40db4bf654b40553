// Types prompts into plugin sessions. The text often comes from outside (a page's message, a
// form, a service's data), so it is made inert first: a carriage return would submit early and
// control bytes would act on the terminal. Prompts for one session go out one after another;
// two callers typing at once would otherwise interleave their slices.
import { sessionWrite, type InputOrigin } from '../ipc';
import { promptSlices } from '../common/promptSlices';

export interface TyperDeps {
  write(id: string, data: string, origin: InputOrigin): Promise<void>;
  sleep(ms: number): Promise<void>;
}

export const TYPER_LEAD_MS = 400;
export const TYPER_SLICE_GAP_MS = 30;
export const TYPER_SUBMIT_GAP_MS = 300;

/// CR and CRLF become LF; every other C0 control and DEL is dropped.
export function inertPromptText(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/\r\n?/g, '\n').replace(/[\u0000-\u0009\u000b-\u001f\u007f]/g, '');
}

export function createPromptTyper(d: TyperDeps) {
  const tails = new Map<string, Promise<boolean>>();

  async function typeNow(id: string, text: string): Promise<void> {
    await d.sleep(TYPER_LEAD_MS);
    for (const slice of promptSlices(inertPromptText(text))) {
      await d.write(id, slice, 'system');
      await d.sleep(TYPER_SLICE_GAP_MS);
    }
    await d.sleep(TYPER_SUBMIT_GAP_MS);
    await d.write(id, '\r', 'system');
  }

  /// Resolves once this prompt is typed (true) or has failed (false, for an unknown session);
  /// a failure ends this prompt only, the next one queued for the session still goes.
  return function typePrompt(id: string, text: string): Promise<boolean> {
    const prev = tails.get(id) ?? Promise.resolve(true);
    const mine = prev
      .then(() => typeNow(id, text))
      .then(
        () => true,
        (err: unknown) => {
          console.warn('[plugin] prompt failed', err);
          return false;
        },
      );
    tails.set(id, mine);
    void mine.then(() => {
      if (tails.get(id) === mine) tails.delete(id);
    });
    return mine;
  };
}

export const typePrompt = createPromptTyper({
  write: sessionWrite,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
});
