import { useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import type { JSX, Ref, TargetedMouseEvent } from 'preact';
import { invoke, listen, windowOperation, type Unlisten } from './shell';
import { PHASE_LABELS, asText, cleanErrorText, isBlank, isBusy, shownPercent, subtitle, viewOf, type BusyPhase } from './logic';
import { INITIAL_STATE, reduce, type PageState } from './state';

const SUCCESS_MESSAGE = 'лаунчер установлен, ярлык на рабочем столе';
const FAILURE_HEADING = 'не удалось установить';

function MinimiseIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" fill="none" aria-hidden="true" focusable="false">
      <path d="M1 5h8" stroke="currentColor" stroke-width="1.2" />
    </svg>
  );
}

function CloseIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" fill="none" aria-hidden="true" focusable="false">
      <path d="M1.5 1.5l7 7M8.5 1.5l-7 7" stroke="currentColor" stroke-width="1.2" />
    </svg>
  );
}

/** Presses directly on the title strip (not on its buttons) move the window; a double press toggles maximisation. */
function onTitleStripPress(event: TargetedMouseEvent<HTMLDivElement>) {
  if (event.button !== 0 || event.target !== event.currentTarget) return;
  windowOperation(event.detail === 2 ? 'window.toggle_maximize' : 'window.start_dragging');
}

// A view's button can stand where the pressed button of the view before stood: the second half
// of a double-click, or a held key, would press it at once. Presses that come sooner than this
// after their view appeared do nothing.
const DOUBLE_PRESS_MS = 500;

/**
 * What the polite live region says. It changes only when something worth hearing does: the
 * phase, a progress step of 10 %, the outcome and its reason; never on every progress report.
 */
function announcement({ phase, percent, installFailure, launchFailure }: PageState): string {
  if (isBusy(phase)) return `${PHASE_LABELS[phase]} ${Math.floor(shownPercent(percent) / 10) * 10}%`;
  // While a launch runs the region is emptied, so that a failure repeated word for word is heard again.
  if (phase === 'done') return launchFailure === null ? '' : launchFailure || SUCCESS_MESSAGE;
  const reason = cleanErrorText(installFailure);
  if (phase === 'error') return reason ? `${FAILURE_HEADING}: ${reason}` : FAILURE_HEADING;
  return '';
}

/** The first view: the install folder, a button to pick another and the install button. */
function IdleView(props: {
  installPath: string;
  onPathInput: (path: string) => void;
  onBrowse: () => void;
  onInstall: () => void;
}) {
  return (
    <div class="lower">
      <span class="mono caption" id="path-caption">
        папка установки
      </span>
      <div class="field-row">
        <input
          class="mono path"
          type="text"
          spellcheck={false}
          autocomplete="off"
          aria-labelledby="path-caption"
          value={props.installPath}
          onInput={(e) => props.onPathInput(e.currentTarget.value)}
        />
        <button type="button" class="browse" onClick={props.onBrowse}>
          обзор
        </button>
      </div>
      <button type="button" class="primary install" disabled={isBlank(props.installPath)} onClick={props.onInstall}>
        установить
      </button>
    </div>
  );
}

/** While an install runs: its phase, the whole percent and the bar; the bar takes focus. */
function ProgressView(props: { phase: BusyPhase; percent: number; track: Ref<HTMLElement> }) {
  const shown = shownPercent(props.percent);
  return (
    <div class="lower">
      <div class="label-row">
        <span class="phase">{PHASE_LABELS[props.phase]}</span>
        <span class="mono percent">{`${shown}%`}</span>
      </div>
      <div
        class="track"
        ref={props.track as Ref<HTMLDivElement>}
        tabIndex={-1}
        role="progressbar"
        aria-label={PHASE_LABELS[props.phase]}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={shown}
      >
        <div class="fill" style={{ width: `${shown}%` }} />
      </div>
    </div>
  );
}

/** After a successful install: the message, a failed launch's reason if any, and the launch button. */
function DoneView(props: { launchError: string; button: Ref<HTMLElement>; onLaunch: () => void }) {
  return (
    <div class="lower">
      <p class="message">{SUCCESS_MESSAGE}</p>
      {props.launchError !== '' && <p class="mono launch-error">{props.launchError}</p>}
      <button
        type="button"
        class="primary launch"
        ref={props.button as Ref<HTMLButtonElement>}
        onClick={props.onLaunch}
      >
        запустить
      </button>
    </div>
  );
}

/** After a failed install: the heading, the reason and the retry button. */
function ErrorView(props: { errorText: string; button: Ref<HTMLElement>; onRetry: () => void }) {
  return (
    <div class="lower">
      <p class="fail-heading">{FAILURE_HEADING}</p>
      <p class="mono fail-text">{cleanErrorText(props.errorText)}</p>
      <button type="button" class="retry" ref={props.button as Ref<HTMLButtonElement>} onClick={props.onRetry}>
        повторить
      </button>
    </div>
  );
}

export function App() {
  const [state, dispatch] = useReducer(reduce, INITIAL_STATE);
  const { phase, installPath, release } = state;
  const [beforeVersion, version, afterVersion] = subtitle(release);
  const setPath = (path: string) => dispatch({ type: 'path', path });
  // The control that takes focus when its view appears, and when that was.
  const mainControl = useRef<HTMLElement>(null);
  const viewShownAt = useRef(0);

  // A layout effect runs right after the first render, before the first paint; a plain effect
  // would wait for that paint, and the release is what takes longest to arrive.
  useLayoutEffect(() => {
    // Issued together and in this order; none waits for another.
    invoke('get_default_path').then(setPath, () => undefined);
    invoke('get_release').then(
      (release) => dispatch({ type: 'release', release }),
      () => undefined,
    );

    let tornDown = false;
    let unlisten: Unlisten | null = null;
    listen('install-progress', (report) => dispatch({ type: 'progress', report })).then(
      (remove) => {
        // A confirmation that arrives after tear-down removes the subscription at once.
        if (tornDown) remove();
        else unlisten = remove;
      },
      () => undefined,
    );
    return () => {
      tornDown = true;
      unlisten?.();
      unlisten = null;
    };
  }, []);

  const busy = isBusy(phase);
  const view = viewOf(phase);

  // Focus follows the flow, so that it is never left on the document when the pressed button
  // goes away. The idle view is the first one: nothing is focused when the page opens.
  useLayoutEffect(() => {
    viewShownAt.current = performance.now();
    if (view !== 'idle') mainControl.current?.focus();
  }, [view]);
  const settled = () => performance.now() - viewShownAt.current >= DOUBLE_PRESS_MS;

  const browse = () => {
    invoke('pick_folder', { current: installPath }).then(setPath, () => undefined);
  };

  // Install and retry are one action.
  const install = () => {
    dispatch({ type: 'install' });
    invoke('start_install', { installPath }).then(
      () => dispatch({ type: 'installed' }),
      (failure: unknown) => dispatch({ type: 'install-failed', failure: asText(failure) }),
    );
  };

  const retry = () => {
    if (settled()) install();
  };

  const launch = () => {
    if (!settled()) return;
    dispatch({ type: 'launch' });
    invoke('launch_app', { installPath }).catch((failure: unknown) =>
      dispatch({ type: 'launch-failed', failure: asText(failure) }),
    );
  };

  let lower: JSX.Element | null = null;
  if (view === 'idle') {
    lower = <IdleView installPath={installPath} onPathInput={setPath} onBrowse={browse} onInstall={install} />;
  } else if (isBusy(phase)) {
    lower = <ProgressView phase={phase} percent={state.percent} track={mainControl} />;
  } else if (view === 'done') {
    lower = <DoneView launchError={state.launchFailure ?? ''} button={mainControl} onLaunch={launch} />;
  } else if (view === 'error') {
    lower = <ErrorView errorText={state.installFailure} button={mainControl} onRetry={retry} />;
  }

  return (
    <>
      <div class="frame">
        <div class="titlebar" data-drag-region onMouseDown={onTitleStripPress}>
          <button type="button" class="winbtn minimise" aria-label="свернуть" onClick={() => windowOperation('window.minimize')}>
            <MinimiseIcon />
          </button>
          <button
            type="button"
            class="winbtn close"
            aria-label="закрыть"
            disabled={busy}
            onClick={() => windowOperation('window.close')}
          >
            <CloseIcon />
          </button>
        </div>
        <div class="main">
          <div class="header">
            <img class="logo" src="/logo.png" alt="" width={44} height={44} draggable={false} />
            <div class="titles">
              <h1 class="title">zarnith remake</h1>
              {/* The version comes from the network: isolated, so that its direction marks cannot
                  reorder the text beside it. The title gives the whole line when it is cut, with
                  the version between isolate marks there, where no markup can isolate it. */}
              <p
                class="mono subtitle"
                title={release ? `${beforeVersion}\u2068${version}\u2069${afterVersion}` : undefined}
              >
                {beforeVersion}
                {release && <bdi>{version}</bdi>}
                {afterVersion}
              </p>
            </div>
          </div>
          {lower}
        </div>
      </div>
      <div class="sr-only" aria-live="polite" aria-atomic="true">
        {announcement(state)}
      </div>
    </>
  );
}
