import { Component, type ReactNode } from 'react';

interface State {
  error: unknown;
  round: number;
}

/** Catches a view that fails while drawing: shows the error and offers to draw the interface again. */
export class ErrorScreen extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, round: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error('unknown error') };
  }

  componentDidCatch(error: unknown): void {
    console.error('[Tamrix] view error', error);
  }

  render(): ReactNode {
    const { error, round } = this.state;
    if (!error)
      return (
        <div key={round} className="app-host">
          {this.props.children}
        </div>
      );
    const text = error instanceof Error ? error.stack || error.message : typeof error === 'string' ? error : String(error);
    return (
      <div className="error-screen" role="alert">
        <h1>Tamrix — UI error</h1>
        <pre>{text}</pre>
        <button type="button" onClick={() => this.setState({ error: null, round: round + 1 })}>
          Reload view
        </button>
      </div>
    );
  }
}
