// The audio page loads, with the recorder, the first time a session shows one.
import { lazy, Suspense } from 'react';

const Page = lazy(() => import('./AudioTab').then((m) => ({ default: m.AudioTab })));

export function AudioTab(props: { workdir: string; pageId: string }) {
  return (
    <Suspense fallback={null}>
      <Page {...props} />
    </Suspense>
  );
}
