// Creating a folder and starting a session in it, shared by the picker and the welcome screen.
import { alertText, createDir, dialogOpen, type AgentKind } from '../ipc';
import { sessionOps } from '../sessions';

export async function createFolderAndStart(agentKind: AgentKind, beforeStart: () => void = () => undefined): Promise<void> {
  const chosen = await dialogOpen({ directory: true, multiple: false, title: '作成先の親フォルダを選択' });
  const parent = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!parent) return;
  const name = window.prompt('新しいフォルダ名 (例: my-project)')?.trim();
  if (!name) return;
  let created: string;
  try {
    created = await createDir(`${parent}/${name}`);
  } catch (err) {
    window.alert(alertText('フォルダ作成に失敗しました', err));
    return;
  }
  beforeStart();
  await sessionOps.startSession({ cwd: created, agentKind });
}
