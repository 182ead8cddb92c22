// The page's only way to native code. The shell defines window.__ZR_SHELL__ before any
// page script runs; tests replace it with a fake that records calls.

export type Unlisten = () => void;

interface Shell {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __ZR_SHELL__?: Shell;
  }
}

function shell(): Shell {
  const found = window.__ZR_SHELL__;
  if (!found) throw new Error('the installer shell is not available');
  return found;
}

/** Calls a native command; the promise rejects with the command's failure value. */
export function invoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
  try {
    return args === undefined ? shell().invoke(name) : shell().invoke(name, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Subscribes to a native event; resolves, once the shell confirms, to the removal operation. */
export function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  try {
    return shell().listen(event, handler);
  } catch (e) {
    return Promise.reject(e);
  }
}

export type WindowOperation =
  | 'window.minimize'
  | 'window.close'
  | 'window.start_dragging'
  | 'window.toggle_maximize';

/** Asks the shell to act on the page's own window. A refusal or failure changes nothing. */
export function windowOperation(name: WindowOperation): void {
  invoke(name).catch(() => undefined);
}
