// The page's one player: every audio page and the sidebar's mini-player act on it.
import { AudioPlayer } from './player';
import { toneBackend } from './toneBackend';

export const audioPlayer = new AudioPlayer(toneBackend());
