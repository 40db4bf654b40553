// One region of the window (top bar, stage, drawer) that fails to draw shows its error and a
// way to try again; the other regions keep working. Without it one exception in a render
// leaves an empty window.
import { Component, type ErrorInfo, type ReactNode } from 'react';

interface Props {
  region: string;
  children: ReactNode;
}

interface State {
  error: unknown;
}

export class RegionBoundary extends Component<Props, State> {
  override state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error ?? new Error('unknown error') };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`[korvane] ${this.props.region} failed to render`, error, info.componentStack);
  }

  override render(): ReactNode {
    if (this.state.error === null) return this.props.children;
    const message = this.state.error instanceof Error ? this.state.error.message : String(this.state.error);
    return (
      <div className="region-error" role="alert" data-region={this.props.region}>
        <strong>表示中にエラーが発生しました ({this.props.region})</strong>
        <pre>{message}</pre>
        <button type="button" onClick={() => this.setState({ error: null })}>
          再表示
        </button>
      </div>
    );
  }
}
