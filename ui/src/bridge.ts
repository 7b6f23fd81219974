// The shell's bridge as the page sees it. The shell injects `window.__TAMRIX_BRIDGE__` before any
// page script runs; a plain browser has none, and then every command rejects and no event arrives.

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  defaultPath?: string;
}

export interface ShellView {
  innerSize(): Promise<{ width: number; height: number }>;
  scaleFactor(): Promise<number>;
  setZoom(factor: number): Promise<void>;
  onResize(handler: () => void): () => void;
}

export interface ShellBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(name: string, handler: (payload: unknown) => void): (() => void) | Promise<() => void>;
  dialog(kind: 'open' | 'save', options: DialogOptions): Promise<string | string[] | null>;
  view?: ShellView;
  onDrop?(handler: (paths: string[]) => void): () => void;
}

declare global {
  interface Window {
    __TAMRIX_BRIDGE__?: ShellBridge;
  }
}

export const NO_SHELL = 'no shell';

export function shellBridge(): ShellBridge | null {
  return typeof window !== 'undefined' && window.__TAMRIX_BRIDGE__ ? window.__TAMRIX_BRIDGE__ : null;
}

export function insideShell(): boolean {
  return shellBridge() !== null;
}

/** Sends one command with its argument object; fails with the native error text. */
export function invokeCommand<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = shellBridge();
  if (!bridge) return Promise.reject(NO_SHELL);
  try {
    return Promise.resolve(bridge.invoke(name, args ?? {})) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Registers a handler for a named event; the returned function stops it (a no-op outside the shell). */
export function listenEvent(name: string, handler: (payload: unknown) => void): () => void {
  const bridge = shellBridge();
  if (!bridge) return () => {};
  let stop: (() => void) | null = null;
  let stopped = false;
  try {
    const r = bridge.listen(name, handler);
    if (typeof r === 'function') stop = r;
    else
      Promise.resolve(r).then(
        (fn) => {
          if (stopped && typeof fn === 'function') fn();
          else stop = typeof fn === 'function' ? fn : null;
        },
        (e) => console.error('[Tamrix] listen', name, e),
      );
  } catch (e) {
    console.error('[Tamrix] listen', name, e);
  }
  return () => {
    stopped = true;
    stop?.();
  };
}

/** Opens a shell file dialog; outside the shell this is a cancelled dialog. */
export async function shellDialog(kind: 'open' | 'save', options: DialogOptions): Promise<string | string[] | null> {
  const bridge = shellBridge();
  if (!bridge) return null;
  return bridge.dialog(kind, options);
}
