// The part of the command layer a file drop listens to, for tests of the parts that take files
// dropped on the window: `vi.mock('../ipc', async () => (await import('…/dragEventsMock')).dragEventsIpc)`.
// The test sends an event by calling the handler subscribed to it.

/// The handler subscribed to each drag event, by the event's name ("window://drag-drop").
export const dragHandlers = new Map<string, (payload: unknown) => void>();

export const dragEventsIpc = {
  inWindow: true,
  EVENTS: { dragEnter: 'window://drag-enter', dragOver: 'window://drag-over', dragDrop: 'window://drag-drop', dragLeave: 'window://drag-leave' },
  subscribe: (event: string, handler: (payload: unknown) => void) => {
    dragHandlers.set(event, handler);
    return () => dragHandlers.delete(event);
  },
};
