// The player's audio through Tone.js: a GrainPlayer per file (its rate and detune apart from
// each other), one Volume stage in decibels kept for the page's life. The library is loaded on
// the first file, so pages without audio neither carry it nor make an audio context.
import type { AudioBackend, PlaybackNode } from './player';

type ToneLib = typeof import('tone');
let lib: ToneLib | null = null;
const loadTone = async (): Promise<ToneLib> => (lib ??= await import('tone'));

async function dataUrlBytes(dataUrl: string): Promise<ArrayBuffer> {
  const res = await fetch(dataUrl);
  return res.arrayBuffer();
}

export function toneBackend(): AudioBackend {
  let stage: InstanceType<ToneLib['Volume']> | null = null;
  let stageDb = 0;
  const ensureStage = (Tone: ToneLib) => {
    if (!stage) stage = new Tone.Volume(stageDb).toDestination();
    return stage;
  };
  return {
    now: () => (lib ? lib.now() : 0),
    resume: async () => {
      const Tone = await loadTone();
      if (Tone.getContext().state !== 'running') await Tone.start();
    },
    async decode(dataUrl) {
      const Tone = await loadTone();
      const audio = await Tone.getContext().decodeAudioData(await dataUrlBytes(dataUrl));
      return { sound: new Tone.ToneAudioBuffer(audio), duration: audio.duration };
    },
    createNode(sound) {
      if (!lib) throw new Error('the audio library is not loaded');
      const Tone = lib;
      const g = new Tone.GrainPlayer({ url: sound as InstanceType<ToneLib['ToneAudioBuffer']>, grainSize: 0.1, overlap: 0.05 });
      g.volume.value = 0;
      g.connect(ensureStage(Tone));
      const node: PlaybackNode = {
        get loop() {
          return g.loop;
        },
        set loop(v) {
          g.loop = v;
        },
        get loopStart() {
          return Number(g.loopStart);
        },
        set loopStart(v) {
          g.loopStart = v;
        },
        get loopEnd() {
          return Number(g.loopEnd);
        },
        set loopEnd(v) {
          g.loopEnd = v;
        },
        get playbackRate() {
          return g.playbackRate;
        },
        set playbackRate(v) {
          g.playbackRate = v;
        },
        get detune() {
          return g.detune;
        },
        set detune(v) {
          g.detune = v;
        },
        start: (offset) => void g.start(undefined, offset),
        stop: () => void g.stop(),
        dispose: () => void g.dispose(),
      };
      return node;
    },
    setStageDb(db) {
      stageDb = db;
      if (stage) stage.volume.value = db;
      else if (lib) ensureStage(lib);
    },
  };
}
