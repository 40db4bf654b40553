// The page's one audio input controller: it starts and stops the back end's capture, keeps the
// chosen device, buffer size, gain and monitor switch, polls the level and runs the recording.
// Being one for the page, the input stays on (and a recording goes on) across tab switches.
import { audioInputDevices, audioLevel, audioRecStart, audioRecStop, audioSetGain, audioSetMonitor, audioStart, audioStop, type AudioDevice } from '../ipc';

export interface AudioInputSnapshot {
  enabled: boolean;
  recording: boolean;
  elapsedMs: number;
  devices: AudioDevice[];
  deviceId: string | null;
  monitor: boolean;
  bufferFrames: number;
  gain: number;
  sampleRate: number;
  channels: number;
  level: number;
  error: string | null;
}

export const BUFFER_SIZES = [64, 128, 256, 512, 1024] as const;
export const LEVEL_POLL_MS = 50;

const INITIAL: AudioInputSnapshot = {
  enabled: false,
  recording: false,
  elapsedMs: 0,
  devices: [],
  deviceId: null,
  monitor: false,
  bufferFrames: 256,
  gain: 1,
  sampleRate: 0,
  channels: 0,
  level: 0,
  error: null,
};

const message = (err: unknown): string => (err instanceof Error ? err.message : String(err));

export class AudioInput {
  private snap: AudioInputSnapshot = INITIAL;
  private listeners = new Set<() => void>();
  private poll: ReturnType<typeof setInterval> | null = null;
  private recStartedAt = 0;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): AudioInputSnapshot => this.snap;

  private set(change: Partial<AudioInputSnapshot>): void {
    this.snap = { ...this.snap, ...change };
    for (const l of this.listeners) l();
  }

  async refreshDevices(): Promise<void> {
    try {
      this.set({ devices: await audioInputDevices() });
    } catch {
      // The last list stays.
    }
  }

  async enable(deviceId?: string): Promise<void> {
    if (deviceId !== undefined) this.set({ deviceId });
    await this.refreshDevices();
    await this.start();
  }

  async start(): Promise<void> {
    try {
      const chosen = this.snap.deviceId;
      const info = await audioStart(chosen, this.snap.bufferFrames);
      this.set({
        enabled: true,
        error: null,
        sampleRate: info.sample_rate,
        channels: info.channels,
        bufferFrames: info.buffer_frames,
        deviceId: chosen ?? info.device,
      });
      await audioSetMonitor(this.snap.monitor);
      await audioSetGain(this.snap.gain);
      this.startPoll();
    } catch (err) {
      this.set({ enabled: false, error: message(err) });
    }
  }

  private startPoll(): void {
    this.stopPoll();
    this.poll = setInterval(() => {
      audioLevel().then(
        (level) => {
          if (!this.poll) return;
          this.set(this.snap.recording ? { level, elapsedMs: performance.now() - this.recStartedAt } : { level });
        },
        () => undefined, // a failed poll keeps the last level
      );
    }, LEVEL_POLL_MS);
  }

  private stopPoll(): void {
    if (this.poll) clearInterval(this.poll);
    this.poll = null;
  }

  async setDevice(id: string): Promise<void> {
    this.set({ deviceId: id });
    if (this.snap.enabled) await this.start();
  }

  async setBuffer(frames: number): Promise<void> {
    this.set({ bufferFrames: frames });
    if (this.snap.enabled) await this.start();
  }

  async setMonitor(on: boolean): Promise<void> {
    this.set({ monitor: on });
    await audioSetMonitor(on).catch(() => undefined);
  }

  async setGain(gain: number): Promise<void> {
    this.set({ gain });
    await audioSetGain(gain).catch(() => undefined);
  }

  async startRec(): Promise<void> {
    if (!this.snap.enabled || this.snap.recording) return;
    try {
      await audioRecStart();
      this.recStartedAt = performance.now();
      this.set({ recording: true, elapsedMs: 0 });
    } catch (err) {
      this.set({ error: message(err) });
    }
  }

  /// Ends the recording and has the back end write it to `path`; its failure goes to the caller.
  async stopRec(path: string): Promise<void> {
    if (!this.snap.recording) return;
    this.set({ recording: false, elapsedMs: 0 });
    await audioRecStop(path);
  }

  /// Releases the input; a recording under way is abandoned.
  async disable(): Promise<void> {
    if (this.snap.recording) this.set({ recording: false, elapsedMs: 0 });
    this.stopPoll();
    await audioStop().catch(() => undefined);
    this.set({ enabled: false, level: 0 });
  }
}

/// The controller of this page.
export const audioInput = new AudioInput();
