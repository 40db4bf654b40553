export { STATUS_TABLE, showsBadge, type StatusInfo } from './statusTable';
export { StatusBadge } from './StatusBadge';
export { BACKGROUND_NOTICE_GAP_MS, decideNotices, noticeSnippet, notifyNative, type Notice, type NoticeContext } from './notifications';
