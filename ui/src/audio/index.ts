export { AudioTab } from './AudioTabLater';
export { AudioRecorderPanel } from './RecorderPanel';
export { SidebarAudioPlayer } from './SidebarAudioPlayer';
export { audioInput } from './audioInput';
export { audioPlayer } from './shared';
