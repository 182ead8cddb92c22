// Pure rules of the Install page: which view a phase shows, and how numbers and
// failure texts are turned into what the page displays. Nothing here touches the DOM
// or the shell, so every rule can be checked with plain tables of values.

/** Phases in which an installation runs and the page must not be closed from its own control. */
export type BusyPhase = 'connecting' | 'downloading' | 'installing';

/** What fills the lower part of the page. `none` is any phase the page does not know. */
export type View = 'idle' | 'progress' | 'done' | 'error' | 'none';

/** The page's phase: its own, the reported ones, and `other` for any phase it does not know. */
export type Phase = 'idle' | BusyPhase | 'done' | 'error' | 'other';

/**
 * An `install-progress` report as the page reads it. The native side reports a busy phase or
 * `done`, each with a percent; a report naming another phase still switches the page to it, so
 * that one naming a phase the page does not know empties the lower part.
 */
export type ProgressReport = { phase: BusyPhase | 'done'; percent: number } | { phase: 'idle' | 'error' | 'other' };

/** The parts of the release record the page uses. */
export interface Release {
  version: string;
  size: number;
}

// The whitespace set used by the install button's blank test and by the failure-text
// clean-up: tab, vertical tab, form feed, space, no-break space, U+FEFF, every Unicode
// space separator, line feed, carriage return, line separator, paragraph separator.
const WHITESPACE_CLASS = '[\\t\\v\\f \\u00A0\\uFEFF\\p{Zs}\\n\\r\\u2028\\u2029]';
const BLANK = new RegExp(`^${WHITESPACE_CLASS}*$`, 'u');
const ERROR_PREFIX = new RegExp(`^Error:${WHITESPACE_CLASS}*`, 'u');

export const PHASE_LABELS: Readonly<Record<BusyPhase, string>> = {
  connecting: 'подготовка',
  downloading: 'загрузка',
  installing: 'установка',
};

export function isBusy(phase: unknown): phase is BusyPhase {
  return phase === 'connecting' || phase === 'downloading' || phase === 'installing';
}

export function viewOf(phase: unknown): View {
  if (phase === 'idle' || phase === 'done' || phase === 'error') return phase;
  return isBusy(phase) ? 'progress' : 'none';
}

/** True when the text is empty or consists of whitespace only. */
export function isBlank(text: string): boolean {
  return BLANK.test(text);
}

/** Reads an event payload once, where it arrives; a percent that is not a number counts as 0. */
export function readProgress(payload: unknown): ProgressReport {
  const { phase, percent } = (payload ?? {}) as { phase?: unknown; percent?: unknown };
  if (isBusy(phase) || phase === 'done') return { phase, percent: typeof percent === 'number' ? percent : 0 };
  return { phase: phase === 'idle' || phase === 'error' ? phase : 'other' };
}

/**
 * The percentage shown to the user: limited to 0..100, then rounded to a whole number with
 * an exact half going up. A value that is not a number at all shows as 0 rather than "NaN".
 */
export function shownPercent(percent: unknown): number {
  if (typeof percent !== 'number' || Number.isNaN(percent)) return 0;
  // Math.round rounds an exact half towards +infinity, which is "half up" for 0..100.
  return Math.round(Math.min(100, Math.max(0, percent)));
}

/** The download size in whole mebibytes (half up, at least 1) followed by " мб". */
export function sizeText(bytes: number): string {
  const mebibytes = Math.round(bytes / 1024 / 1024);
  return `${Math.max(1, mebibytes)} мб`;
}

/**
 * The subtitle in three pieces: the text before the version, the version and the text after
 * it; without a release, the first piece alone. The version comes from the network, and each
 * place that shows the line isolates it in its own way between the other two pieces.
 */
export function subtitle(release: Release | null): [before: string, version: string, after: string] {
  if (!release) return ['лаунчер', '', ''];
  return ['лаунчер ', release.version, ` \u00B7 ${sizeText(release.size)}`];
}

/**
 * Accepts a `get_release` answer as a release only when it carries a text version and a
 * numeric size; anything else counts as no release, so the subtitle never shows "undefined".
 */
export function asRelease(answer: unknown): Release | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const { version, size } = answer as { version?: unknown; size?: unknown };
  if (typeof version !== 'string' || typeof size !== 'number' || !Number.isFinite(size)) return null;
  return { version, size };
}

/** A value as text: text as it is, anything else (a failure value, an odd answer) in its text form. */
export function asText(value: unknown): string {
  return typeof value === 'string' ? value : String(value);
}

/** Removes one leading "Error:" and the whitespace right after it; nothing else changes. */
export function cleanErrorText(text: string): string {
  return text.replace(ERROR_PREFIX, '');
}
