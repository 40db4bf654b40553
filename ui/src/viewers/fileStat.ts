// Telling from two stats of a file whether another writer may have changed it in between.
import type { FileStat } from '../ipc';

/// Whether two stats of a file prove that nothing wrote it in between. Size and modification time
/// are not enough: `cp -p`, `touch -r`, `rsync -t` and backup restores put them back, but not the
/// status-change time, and a copy renamed into place has another identity. A stat too fresh for
/// the file system's time granularity proves nothing.
export function statsProveUnchanged(was: FileStat | null, now: FileStat | null): boolean {
  return (
    was !== null &&
    now !== null &&
    !was.recent &&
    now.size === was.size &&
    now.modifiedNs === was.modifiedNs &&
    now.changedNs === was.changedNs &&
    now.fileId === was.fileId
  );
}
