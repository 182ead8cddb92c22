// The page's state and every change of it, as one reducer: what is on screen is a function of
// this state alone, and each answer, failure or event is one action that overwrites what it sets.
import type { Phase, ProgressReport, Release } from './logic';

export interface PageState {
  phase: Phase;
  /** The last reported percentage; the progress view shows it. */
  percent: number;
  /** Why the last installation failed; the error view shows it. */
  installFailure: string;
  /** Why the last launch failed, shown in the done view; null while a launch runs. */
  launchFailure: string | null;
  installPath: string;
  release: Release | null;
}

/** What happens to the page: a press, or an answer, failure or event from native code. */
export type Action =
  // A typed, default or picked install folder.
  | { type: 'path'; path: string }
  | { type: 'release'; release: Release }
  | { type: 'progress'; report: ProgressReport }
  // Install or retry pressed.
  | { type: 'install' }
  | { type: 'installed' }
  | { type: 'install-failed'; failure: string }
  | { type: 'launch' }
  | { type: 'launch-failed'; failure: string };

export const INITIAL_STATE: PageState = {
  phase: 'idle',
  percent: 0,
  installFailure: '',
  launchFailure: '',
  installPath: '',
  release: null,
};

/**
 * What one action sets. No change depends on the state it meets: answers and events apply
 * whatever the phase, each overwriting only the values it carries.
 */
function changes(action: Action): Partial<PageState> {
  switch (action.type) {
    case 'path':
      return { installPath: action.path };
    case 'release':
      return { release: action.release };
    case 'progress':
      // A report without a percent leaves the last one; only a busy phase shows it, and every
      // way into a busy phase sets it.
      return action.report;
    case 'install':
      // Install and retry start afresh: no failure of an earlier attempt stays on the page.
      return { phase: 'connecting', percent: 0, installFailure: '', launchFailure: '' };
    case 'installed':
      return { phase: 'done' };
    case 'install-failed':
      return { phase: 'error', installFailure: action.failure };
    case 'launch':
      return { launchFailure: null };
    case 'launch-failed':
      return { launchFailure: action.failure };
  }
}

/** The state after one action. */
export function reduce(state: PageState, action: Action): PageState {
  return { ...state, ...changes(action) };
}
