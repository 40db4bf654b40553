// The page-side contract with the desktop shell (and the test host, which serves the same calls).
// This file is the only place that reads the shell's script object.

export interface ShellEvent {
  event: string;
  payload: unknown;
}

export interface ShellChannel {
  id: number;
}

export interface ShellApi {
  invoke(name: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent) => void): Promise<() => void>;
  // A handler may answer a promise: the shell then holds further messages until it settles.
  Channel: new (onmessage: (m: unknown) => unknown) => ShellChannel;
}

export interface BridgeConfig {
  host: string;
  wsPort: number;
  token: string;
}

declare global {
  interface Window {
    __KORVANE_SHELL__?: ShellApi;
    __KORVANE_BRIDGE__?: BridgeConfig;
  }
}

// Decided once when the module loads: the shell places its object before any page script runs,
// so a page without it at this point is running outside the window.
const shellAtLoad: ShellApi | undefined = typeof window !== 'undefined' ? window.__KORVANE_SHELL__ : undefined;

export const inWindow: boolean = shellAtLoad !== undefined;

const missingShell = 'the shell script interface is not available';

let answered = false;
// The start-up benchmark reads when the page's first call came back.
const markFirstAnswer = () => {
  if (answered) return;
  answered = true;
  performance.mark('first-invoke');
};

export function invoke(name: string, args?: object): Promise<unknown> {
  if (!shellAtLoad) return Promise.reject(new Error(missingShell));
  // A rejection from the shell carries the command's error text; it reaches callers unchanged.
  const reply = shellAtLoad.invoke(name, args);
  if (!answered) reply.then(markFirstAnswer, markFirstAnswer);
  return reply;
}

export function listen(event: string, handler: (e: ShellEvent) => void): Promise<() => void> {
  if (!shellAtLoad) return Promise.reject(new Error(missingShell));
  return shellAtLoad.listen(event, handler);
}

export function makeChannel(onmessage: (m: unknown) => unknown): ShellChannel {
  if (!shellAtLoad) throw new Error(missingShell);
  return new shellAtLoad.Channel(onmessage);
}

export function bridgeConfig(): BridgeConfig | undefined {
  return typeof window !== 'undefined' ? window.__KORVANE_BRIDGE__ : undefined;
}
