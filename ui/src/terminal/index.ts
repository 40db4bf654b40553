export * as terminalHost from './lazyHost';
export { TerminalSlot } from './TerminalSlot';
export { tracker } from './typedLines';
