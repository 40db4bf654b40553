// The interface's one door to the back end.
export * from './commands';
export * from './events';
export { shownName, uriComponent } from './paths';
export * from './types';
export { inWindow } from './shell';
export { BridgeClient, bridge, reconnectDelayMs } from './bridge';
export { alertText, errorOf, shownError, type ShownError } from './errors';
