export * as terminalHost from './terminalHost';
export { TerminalSlot } from './TerminalSlot';
export { tracker, copyDebug } from './terminalHost';
