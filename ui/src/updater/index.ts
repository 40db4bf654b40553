export { checkForUpdates, downloadAndInstall, parseReleaseNotes, subscribeUpdater, type UpdaterState } from './updateState';
export { UpdaterDialog } from './UpdaterDialog';
export { VersionBadge } from './VersionBadge';
export { WhatsNewDialog, type WhatsNewPlugins } from './WhatsNewDialog';
export { releaseHistory } from './releaseHistory';
export { useUpdateSchedule } from './schedule';
