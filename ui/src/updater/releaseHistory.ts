// Past releases, newest first, for the welcome screen's "What's New" column.
export interface ReleaseItem {
  title: string;
  desc?: string;
}
export interface Release {
  version: string;
  date: string;
  items: ReleaseItem[];
}

export const releaseHistory: Release[] = [
  { version: '0.18.0', date: '2026-07-17', items: [{ title: '意見・要望をいつでも送れる', desc: 'ヘッダーのボタンから、気づいたことをそのまま送れます' }] },
  { version: '0.17.0', date: '2026-07-17', items: [{ title: '利用状況の送信', desc: '匿名の利用状況だけを送ります。設定でいつでも止められます' }] },
  {
    version: '0.16.0',
    date: '2026-07-17',
    items: [
      { title: '画面が見える (korvane Vision)', desc: 'エージェントが画面を読み、クリックや入力ができます' },
      { title: 'Codex が動く', desc: 'セッションごとに Claude と Codex を選べます' },
      { title: '見張り (親エージェント)', desc: '親が子セッションを見て次の指示を出します' },
      { title: '「見張りモード」→「自動入れ替え」に改名' },
      { title: 'ヘッダーに Codex の利用状況' },
    ],
  },
  {
    version: '0.10.0',
    date: '2026-06-02',
    items: [
      { title: 'サイドバーがプラグインごとの要約に', desc: '各プラグインの今を一目で' },
      { title: 'カレンダーの時計をカスタマイズ' },
      { title: 'カレンダーの混雑日を畳む', desc: '予定の多い日はまとめて表示' },
      { title: 'サイドバーではAIチャットを非表示にして見やすく' },
    ],
  },
  {
    version: '0.9.0',
    date: '2026-06-02',
    items: [
      { title: 'ウェルカム画面に更新履歴', desc: 'この一覧です' },
      { title: 'カレンダーの過去日をコンパクトに' },
      { title: 'AIチャットがセッション内に収まる' },
      { title: 'アシスタントの開閉が分かりやすく' },
      { title: '履歴の削除ボタンはホバー時だけ表示' },
    ],
  },
  {
    version: '0.8.0',
    date: '2026-06-02',
    items: [
      { title: 'AIチャットがスレッド式に', desc: '話題ごとにやり取りを分けられます' },
      { title: '通常セッションでGitが使える', desc: '変更の確認やブランチの切替がその場で' },
      { title: 'ウィンドウの状態を復元', desc: '次の起動で同じ位置と大きさに' },
      { title: '左サイドバーをリサイズ可能に' },
      { title: 'アップデートが見やすく' },
    ],
  },
  {
    version: '0.7.0',
    date: '2026-06-01',
    items: [
      { title: 'アプリ内ブラウザ', desc: 'ページをアプリの中で開けます' },
      { title: '自作プラグインのエクスポート/インポート' },
      { title: 'PDFをページ画像に分解して表示' },
      { title: '画像/PDFのドラッグ&ドロップ取り込み' },
      { title: 'ネイティブ機能カタログ・Artifact↔Claudeブリッジ' },
    ],
  },
  {
    version: '0.6.0',
    date: '2026-06-01',
    items: [
      { title: '自作プラグイン機能', desc: '自分用の画面をAIと一緒に作れます' },
      { title: '開発プレビュー', desc: '作っているページを横に表示' },
      { title: 'korvane MCPサーバー', desc: 'エージェントがアプリを操作できます' },
      { title: 'Markdownレイアウト切替・初期設定ボタン' },
    ],
  },
  {
    version: '0.5.0',
    date: '2026-06-01',
    items: [
      { title: '設定ドロワー' },
      { title: 'ダークモード／外観設定', desc: 'システムに合わせるか、自分で選べます' },
      { title: 'アプリ内Markdownビューア' },
      { title: 'タブごとのChromeキャプチャ' },
    ],
  },
  {
    version: '0.4.0',
    date: '2026-05-31',
    items: [
      { title: '自動アップデート', desc: '新しい版が出たらお知らせします' },
      { title: 'デスクトップ通知', desc: '入力待ちになったら通知' },
      { title: '署名・公証済みビルドと配布サイト' },
      { title: 'Dockアイコンを刷新' },
    ],
  },
  {
    version: '0.3.0',
    date: '2026-05-30',
    items: [{ title: 'トークン数表示と/compactボタン' }, { title: 'コンテキスト残量を％表示' }, { title: 'カラーパレット刷新・アプリアイコン' }],
  },
  {
    version: '0.2.0',
    date: '2026-05-29',
    items: [{ title: 'Chrome連携', desc: 'エージェントが使っているタブを表示' }, { title: 'ディレクトリ履歴から再開' }],
  },
  {
    version: '0.1.1',
    date: '2026-05-25',
    items: [
      { title: 'korvane 初リリース', desc: '複数のエージェントを一つの窓で' },
      { title: 'サムネイル列でライブ表示' },
      { title: '状態バッジ', desc: '入力待ち・承認待ち・実行中が一目で' },
      { title: 'クリックでスムーズに入れ替え' },
    ],
  },
];
