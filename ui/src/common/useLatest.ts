// A ref that holds the value of the latest render, for callbacks and effects that outlive the
// render they were made in (listeners, timers, an editor's change handler) and must not be
// renewed at every change of what they read.
import { useRef, type MutableRefObject } from 'react';

/// The same ref at every render, its `current` set to `value` during the render.
export function useLatest<T>(value: T): MutableRefObject<T> {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
