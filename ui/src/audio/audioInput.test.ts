// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The command layer stands in for the back end here; the browser tests drive the real rows.
const ipc = vi.hoisted(() => ({
  audioInputDevices: vi.fn(),
  audioLevel: vi.fn(),
  audioRecStart: vi.fn(),
  audioRecStop: vi.fn(),
  audioSetGain: vi.fn(),
  audioSetMonitor: vi.fn(),
  audioStart: vi.fn(),
  audioStop: vi.fn(),
}));
vi.mock('../ipc', () => ipc);

import { AudioInput, LEVEL_POLL_MS } from './audioInput';

const info = { sample_rate: 48000, channels: 2, buffer_frames: 256, device: 'Mic' };

describe('the audio input controller', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    for (const f of Object.values(ipc)) f.mockReset().mockResolvedValue(null);
    ipc.audioInputDevices.mockResolvedValue([{ id: 'Mic', label: 'Mic' }]);
    ipc.audioStart.mockResolvedValue(info);
    ipc.audioLevel.mockResolvedValue(0.5);
  });
  afterEach(() => vi.useRealTimers());

  it('a failed start keeps the input off with the engine text and polls nothing', async () => {
    ipc.audioStart.mockRejectedValue('入力デバイスがありません');
    const input = new AudioInput();
    await input.enable();
    expect(input.getSnapshot()).toMatchObject({ enabled: false, error: '入力デバイスがありません', devices: [{ id: 'Mic', label: 'Mic' }] });
    await vi.advanceTimersByTimeAsync(LEVEL_POLL_MS * 4);
    expect(ipc.audioLevel).not.toHaveBeenCalled();
  });

  it('a restart for another buffer size sends the monitor and gain again; off stops the poll and abandons the take', async () => {
    const input = new AudioInput();
    await input.setMonitor(true);
    await input.setGain(1.5);
    await input.enable();
    expect(input.getSnapshot()).toMatchObject({ enabled: true, deviceId: 'Mic', sampleRate: 48000 });
    ipc.audioStart.mockResolvedValue({ ...info, buffer_frames: 512 });
    await input.setBuffer(512);
    expect(ipc.audioStart).toHaveBeenLastCalledWith('Mic', 512);
    expect(ipc.audioSetMonitor).toHaveBeenLastCalledWith(true);
    expect(ipc.audioSetGain).toHaveBeenLastCalledWith(1.5);
    await vi.advanceTimersByTimeAsync(LEVEL_POLL_MS);
    expect(input.getSnapshot().level).toBe(0.5);

    await input.startRec();
    expect(input.getSnapshot().recording).toBe(true);
    await input.disable();
    expect(input.getSnapshot()).toMatchObject({ enabled: false, recording: false, level: 0 });
    expect(ipc.audioRecStop).not.toHaveBeenCalled();
    const polls = ipc.audioLevel.mock.calls.length;
    await vi.advanceTimersByTimeAsync(LEVEL_POLL_MS * 4);
    expect(ipc.audioLevel.mock.calls.length).toBe(polls);
  });

  it('recording needs the input on, and a save failure reaches the caller', async () => {
    const input = new AudioInput();
    await input.startRec();
    expect(ipc.audioRecStart).not.toHaveBeenCalled();
    await input.enable();
    await input.startRec();
    ipc.audioRecStop.mockRejectedValue('path escapes plugins dir');
    await expect(input.stopRec('/x.wav')).rejects.toBe('path escapes plugins dir');
    expect(input.getSnapshot().recording).toBe(false);
    await input.disable();
  });
});
