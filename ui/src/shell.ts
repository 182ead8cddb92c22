// The page's only way to native code. The shell defines window.__ZR_SHELL__ before any
// page script runs; tests replace it with a fake that records calls.
import { asRelease, asText, readProgress, type ProgressReport, type Release } from './logic';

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

/** Every command the page calls: its arguments and its answer. */
interface Commands {
  get_default_path: { args: []; answer: string };
  get_release: { args: []; answer: Release };
  pick_folder: { args: [{ current: string }]; answer: string };
  start_install: { args: [{ installPath: string }]; answer: null };
  launch_app: { args: [{ installPath: string }]; answer: never };
  'window.minimize': { args: []; answer: null };
  'window.close': { args: []; answer: null };
  'window.start_dragging': { args: []; answer: null };
  'window.toggle_maximize': { args: []; answer: null };
}

export type Command = keyof Commands;
export type WindowOperation = Extract<Command, `window.${string}`>;
type Answer<K extends Command> = Commands[K]['answer'];

// The answers the page uses are read once, here: a path that is not text shows in its text
// form, and an answer to get_release that is not a release counts as its failure. The page uses
// no other answer (a launch that succeeds ends the installer), so the rest pass unread.
const READERS: { [K in Command]?: (answer: unknown) => Answer<K> | PromiseLike<Answer<K>> } = {
  get_default_path: asText,
  get_release: (answer) => asRelease(answer) ?? Promise.reject(answer),
  pick_folder: asText,
};

function shell(): Shell {
  const found = window.__ZR_SHELL__;
  if (!found) throw new Error('the installer shell is not available');
  return found;
}

/** Calls a native command; the promise rejects with the command's failure value. */
export function invoke<K extends Command>(name: K, ...args: Commands[K]['args']): Promise<Answer<K>> {
  try {
    const answer = shell().invoke(name, ...(args as [Record<string, unknown>?]));
    return answer.then(READERS[name]) as Promise<Answer<K>>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/**
 * Subscribes to the progress event, each payload read once as a report; resolves, once the shell
 * confirms, to the removal operation.
 */
export function listen(event: 'install-progress', handler: (report: ProgressReport) => void): Promise<Unlisten> {
  try {
    return shell().listen(event, (payload) => handler(readProgress(payload)));
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Asks the shell to act on the page's own window. A refusal or failure changes nothing. */
export function windowOperation(name: WindowOperation): void {
  invoke(name).catch(() => undefined);
}
