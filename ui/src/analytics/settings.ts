// The outside addresses and keys of analytics and feedback: build settings, read from the
// environment or an untracked ".env.local" when the interface is built, empty by default.
const env = import.meta.env as Record<string, string | undefined>;
const value = (name: string) => (env[name] ?? '').trim();

export interface OutsideSettings {
  analyticsKey: string;
  analyticsHost: string;
  feedbackUrl: string;
  feedbackSecret: string;
  feedbackProductId: string;
}

export const buildSettings: OutsideSettings = {
  analyticsKey: value('VITE_KORVANE_ANALYTICS_KEY'),
  analyticsHost: value('VITE_KORVANE_ANALYTICS_HOST'),
  feedbackUrl: value('VITE_KORVANE_FEEDBACK_URL'),
  feedbackSecret: value('VITE_KORVANE_FEEDBACK_SECRET'),
  feedbackProductId: value('VITE_KORVANE_FEEDBACK_PRODUCT_ID'),
};
