// The renderers of the five service plugins: setup, sidebar card, tabs and refresh prompt.
import './serviceViews.css';
import { entryForPlugin } from '../catalog';
import { PluginSidebarCard, updatedLabel } from '../PluginView';
import { registerPluginRenderer, type RenderArgs } from '../renderers';
import { CalendarSidebar, CalendarTab } from './Calendar';
import { ConnectorSetup } from './ConnectorSetup';
import { FetchRangeBar } from './FetchRangeBar';
import { GmailRangeBar, GmailView } from './GmailView';
import { renderReviewList, type ReviewListConfig } from './reviewHost';
import {
  CLICKUP_REFRESH_PROMPT,
  clickupCard,
  clickupItem,
  gmailCard,
  GMAIL_REFRESH_PROMPT,
  NOTION_REFRESH_PROMPT,
  notionCard,
  notionItem,
  reportItems,
  rowsOnce,
  SLACK_REFRESH_PROMPT,
  slackCard,
  slackItem,
  type ServiceItem,
  type SidebarCardData,
} from './serviceItems';
import { ClickUpTokenForm, NotionTokenForm } from './TokenForms';

type Json = Record<string, unknown>;

const summaryOf = (a: RenderArgs) => (a.state?.report && typeof a.state.report === 'object' ? (a.state.report as Json).summary : undefined);
const hasReport = (a: RenderArgs) => !!a.state?.report && typeof a.state.report === 'object';

function card(a: RenderArgs, icon: string, iconUrl: string | undefined, title: string, data: SidebarCardData) {
  return (
    <PluginSidebarCard
      icon={icon}
      iconUrl={iconUrl}
      title={title}
      stat={data.stat}
      notice={data.notice}
      footer={updatedLabel(a.state?.updated_at) ?? undefined}
    />
  );
}

// One object per list, so that the review list sees the same settings on every drawing.
const CLICKUP_LIST: ReviewListConfig = { what: 'タスク', labels: ['対応候補', '要約候補', '掘り起こし'], commentsFile: 'comments.json', showUnread: true };
const SLACK_LIST: ReviewListConfig = { what: 'メッセージ', labels: ['対応必要'], commentsFile: 'comments.json', showUnread: true, layout: 'chat' };
const NOTION_LIST: ReviewListConfig = { what: 'ページ', labels: ['対応候補'] };

function listTab(a: RenderArgs, items: ServiceItem[], config: ReviewListConfig) {
  if (!hasReport(a)) return null;
  return renderReviewList({ items, config, session: a.session, updatedAt: a.state?.updated_at });
}

const clickup = entryForPlugin('clickup');
registerPluginRenderer({
  pluginId: 'clickup',
  title: 'ClickUp タスク',
  icon: '✓',
  iconUrl: clickup.iconUrl,
  renderSetup: (session) => (
    <ConnectorSetup session={session} connector="ClickUp" what="タスク" mcpServer={clickup.mcpServer} fallback={<ClickUpTokenForm session={session} />} />
  ),
  renderSidebar: (a) => card(a, '✓', clickup.iconUrl, 'ClickUp', clickupCard(reportItems(a.state, 'tasks'))),
  tabBarExtra: (a) => <FetchRangeBar session={a.session} days={14} max={25} />,
  expertTabs: [
    {
      id: 'tasks',
      label: 'タスク',
      icon: '▤',
      render: (a) => listTab(a, rowsOnce(reportItems(a.state, 'tasks'), clickupItem), CLICKUP_LIST),
    },
  ],
  refreshPrompt: CLICKUP_REFRESH_PROMPT,
});

const slack = entryForPlugin('slack');
registerPluginRenderer({
  pluginId: 'slack',
  title: 'Slack',
  icon: '💬',
  iconUrl: slack.iconUrl,
  renderSetup: (session) => <ConnectorSetup session={session} connector="Slack" what="新着メッセージ" mcpServer={slack.mcpServer} />,
  renderSidebar: (a) => card(a, '💬', slack.iconUrl, 'Slack', slackCard(reportItems(a.state), summaryOf(a))),
  tabBarExtra: (a) => <FetchRangeBar session={a.session} days={10} max={50} />,
  expertTabs: [
    {
      id: 'messages',
      label: 'メッセージ',
      icon: '▤',
      render: (a) => listTab(a, rowsOnce(reportItems(a.state), slackItem), SLACK_LIST),
    },
  ],
  refreshPrompt: SLACK_REFRESH_PROMPT,
});

const notion = entryForPlugin('notion');
registerPluginRenderer({
  pluginId: 'notion',
  title: 'Notion ノート',
  icon: '📝',
  iconUrl: notion.iconUrl,
  renderSetup: (session) => (
    <ConnectorSetup session={session} connector="Notion" what="最近のページ/DB" mcpServer={notion.mcpServer} fallback={<NotionTokenForm session={session} />} />
  ),
  renderSidebar: (a) => card(a, '📝', notion.iconUrl, 'Notion', notionCard(reportItems(a.state))),
  tabBarExtra: (a) => <FetchRangeBar session={a.session} days={14} max={25} />,
  expertTabs: [{ id: 'pages', label: 'ページ', icon: '▤', render: (a) => listTab(a, rowsOnce(reportItems(a.state), notionItem), NOTION_LIST) }],
  refreshPrompt: NOTION_REFRESH_PROMPT,
});

registerPluginRenderer({
  pluginId: 'gmail',
  title: 'Gmail 受信トレイ',
  icon: '✉️',
  iconUrl: '/plugin-icons/gmail.svg',
  renderSetup: (session) => <ConnectorSetup session={session} connector="Gmail" what="受信トレイ" />,
  renderSidebar: (a) => card(a, '✉️', '/plugin-icons/gmail.svg', 'Gmail', gmailCard(reportItems(a.state), summaryOf(a))),
  tabBarExtra: (a) => <GmailRangeBar session={a.session} />,
  expertTabs: [{ id: 'mail', label: 'メール', icon: '▤', render: (a) => (hasReport(a) ? <GmailView state={a.state} session={a.session} /> : null) }],
  refreshPrompt: GMAIL_REFRESH_PROMPT,
});

registerPluginRenderer({
  pluginId: 'gcal',
  title: 'Google カレンダー',
  icon: '📅',
  iconUrl: '/plugin-icons/gcal.svg',
  renderSetup: (session) => <ConnectorSetup session={session} connector="Google Calendar" what="今週の予定" />,
  renderSidebar: (a) => <CalendarSidebar state={a.state} iconUrl="/plugin-icons/gcal.svg" />,
  expertTabs: [
    { id: 'calendar', label: 'カレンダー', icon: '▦', render: (a) => (hasReport(a) ? <CalendarTab state={a.state} session={a.session} list={false} /> : null) },
    { id: 'events', label: 'リスト', icon: '▤', render: (a) => (hasReport(a) ? <CalendarTab state={a.state} session={a.session} list /> : null) },
  ],
});
