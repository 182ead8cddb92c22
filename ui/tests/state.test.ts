import { describe, expect, it } from 'vitest';
import { readProgress, type ProgressReport } from '../src/logic';
import { INITIAL_STATE, reduce, type Action, type PageState } from '../src/state';

const RELEASE = { version: '1.4.2', size: 10_485_760 };
const report = (payload: unknown): Action => ({ type: 'progress', report: readProgress(payload) });
const INSTALL: Action = { type: 'install' };
const INSTALLED: Action = { type: 'installed' };
const LAUNCH: Action = { type: 'launch' };
const installFailed = (failure: string): Action => ({ type: 'install-failed', failure });
const launchFailed = (failure: string): Action => ({ type: 'launch-failed', failure });
const path = (to: string): Action => ({ type: 'path', path: to });
const DONE = [path('/p'), INSTALL, report({ phase: 'done', percent: 100 }), INSTALLED];

describe('page state', () => {
  it('starts idle with an empty path, no release and no failure', () => {
    expect(INITIAL_STATE).toEqual({
      phase: 'idle',
      percent: 0,
      installFailure: '',
      launchFailure: '',
      installPath: '',
      release: null,
    });
  });

  // Each row runs its actions from the first state and names what the page then holds.
  it.each<[string, Action[], Partial<PageState>]>([
    ['the last path to arrive wins',          [path('/default'), path('/typed'), path('')], { installPath: '' }],
    ['the release extends the subtitle',      [{ type: 'release', release: RELEASE }],      { release: RELEASE, phase: 'idle' }],
    ['install shows connecting at 0',         [path('/p'), INSTALL],                        { phase: 'connecting', percent: 0, installPath: '/p' }],
    ['reports set phase and percent',         [INSTALL, report({ phase: 'downloading', percent: 42.5 })], { phase: 'downloading', percent: 42.5 }],
    ['a percent beyond 100 is kept as sent',  [INSTALL, report({ phase: 'downloading', percent: 150 })],  { percent: 150 }],
    ['the final report shows done',           [INSTALL, report({ phase: 'done', percent: 100 })],         { phase: 'done' }],
    ['the answer after it changes nothing',   DONE,                                          { phase: 'done', launchFailure: '', installFailure: '' }],
    ['a failure shows the error view',        [INSTALL, report({ phase: 'installing', percent: 100 }), installFailed('Error: x')], { phase: 'error', installFailure: 'Error: x' }],
    ['retry clears the failure and percent',  [INSTALL, report({ phase: 'downloading', percent: 70 }), installFailed('a'), INSTALL], { phase: 'connecting', percent: 0, installFailure: '' }],
    ['a report after the error view applies', [INSTALL, installFailed('a'), report({ phase: 'installing', percent: 50 })], { phase: 'installing', percent: 50 }],
    ['an unknown phase empties the view',     [INSTALL, report({ phase: 'paused', percent: 10 })], { phase: 'other' }],
    ['a missing payload empties the view',    [INSTALL, report(null)],                       { phase: 'other' }],
    ['a report can name the idle view',       [INSTALL, report({ phase: 'idle' })],           { phase: 'idle' }],
    ['an answer ends any phase in done',      [INSTALL, report({ phase: 'paused' }), INSTALLED], { phase: 'done' }],
    ['a failure ends any phase in error',     [...DONE, installFailed('late')],               { phase: 'error', installFailure: 'late' }],
    ['a launch clears the shown failure',     [...DONE, LAUNCH],                              { phase: 'done', launchFailure: null }],
    ['a failed launch shows why',             [...DONE, LAUNCH, launchFailed('Error: one')],  { phase: 'done', launchFailure: 'Error: one' }],
    ['only the latest launch failure shows',  [...DONE, LAUNCH, launchFailed('one'), LAUNCH, launchFailed('two')], { launchFailure: 'two' }],
    ['a launch failure leaves the path',      [...DONE, path('/late'), LAUNCH, launchFailed('x')], { installPath: '/late' }],
  ])('%s', (_, actions, expected) => {
    expect(actions.reduce(reduce, INITIAL_STATE)).toMatchObject(expected);
  });

  // A failure belongs to the view of the call that failed: one view never shows the other's.
  it.each<[string, Action[], Partial<PageState>]>([
    ['an install failure, then a done report', [INSTALL, installFailed('Error: mirrors'), report({ phase: 'done', percent: 100 })], { phase: 'done', launchFailure: '' }],
    ['a launch failure, then an error report', [...DONE, LAUNCH, launchFailed('Error: exec'), report({ phase: 'error' })],       { phase: 'error', installFailure: '' }],
  ])('%s: the view shows no failure of the other call', (_, actions, expected) => {
    expect(actions.reduce(reduce, INITIAL_STATE)).toMatchObject(expected);
  });

  it('leaves the state it is given unchanged', () => {
    const before = structuredClone(INITIAL_STATE);
    const after = [INSTALL, report({ phase: 'downloading', percent: 5 }), installFailed('x')].reduce(reduce, INITIAL_STATE);
    expect(INITIAL_STATE).toEqual(before);
    expect(after).not.toBe(INITIAL_STATE);
  });
});

describe('readProgress', () => {
  it.each<[unknown, ProgressReport]>([
    [{ phase: 'connecting', percent: 0 },      { phase: 'connecting', percent: 0 }],
    [{ phase: 'downloading', percent: 42.5 },  { phase: 'downloading', percent: 42.5 }],
    [{ phase: 'installing', percent: 100 },    { phase: 'installing', percent: 100 }],
    [{ phase: 'done', percent: 100 },          { phase: 'done', percent: 100 }],
    [{ phase: 'downloading', percent: -5 },    { phase: 'downloading', percent: -5 }],
    [{ phase: 'downloading', percent: NaN },   { phase: 'downloading', percent: NaN }],
    [{ phase: 'downloading' },                 { phase: 'downloading', percent: 0 }],
    [{ phase: 'downloading', percent: '42' },  { phase: 'downloading', percent: 0 }],
    [{ phase: 'idle', percent: 5 },            { phase: 'idle' }],
    [{ phase: 'error', percent: 5 },           { phase: 'error' }],
    [{ phase: 'paused', percent: 10 },         { phase: 'other' }],
    [{ phase: 'Done', percent: 100 },          { phase: 'other' }],
    [{ phase: 'other', percent: 100 },         { phase: 'other' }],
    [{ phase: 3 },                             { phase: 'other' }],
    [{},                                       { phase: 'other' }],
    [null,                                     { phase: 'other' }],
    [undefined,                                { phase: 'other' }],
    ['downloading',                            { phase: 'other' }],
  ])('%o is read as %o', (payload, expected) => {
    expect(readProgress(payload)).toEqual(expected);
  });
});
