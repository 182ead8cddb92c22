// The page's door to native code, over a double of window.__ZR_SHELL__ with the shell's own
// interface: what each call sends, how answers are read and that failures pass unchanged.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen, windowOperation } from '../src/shell';

type Sent = { name: string; args: unknown[] };

/** A shell that records every call and settles it with `settle`. */
function fakeShell(settle: (name: string) => Promise<unknown>) {
  const sent: Sent[] = [];
  const handlers: ((payload: unknown) => void)[] = [];
  vi.stubGlobal('window', {
    __ZR_SHELL__: {
      invoke: (name: string, ...args: unknown[]) => {
        sent.push({ name, args });
        return settle(name);
      },
      listen: (_event: string, handler: (payload: unknown) => void) => {
        handlers.push(handler);
        return Promise.resolve(() => undefined);
      },
    },
  });
  return { sent, emit: (payload: unknown) => handlers.forEach((h) => h(payload)) };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('invoke', () => {
  it.each<[string, () => Promise<unknown>, unknown[]]>([
    ['get_default_path', () => invoke('get_default_path'),                       []],
    ['get_release',      () => invoke('get_release'),                            []],
    ['pick_folder',      () => invoke('pick_folder', { current: '' }),           [{ current: '' }]],
    ['start_install',    () => invoke('start_install', { installPath: ' /p ' }), [{ installPath: ' /p ' }]],
    ['launch_app',       () => invoke('launch_app', { installPath: '/p' }),      [{ installPath: '/p' }]],
    ['window.close',     () => invoke('window.close'),                           []],
  ])('%s sends its arguments as given, and none when it has none', async (name, call, args) => {
    const shell = fakeShell(() => Promise.reject('refused'));
    await call().catch(() => undefined);
    expect(shell.sent).toEqual([{ name, args }]);
  });

  it.each<[string, unknown, unknown, () => Promise<unknown>]>([
    ['get_default_path', 'C:\\Games',                                 'C:\\Games',                   () => invoke('get_default_path')],
    ['get_default_path', 42,                                          '42',                          () => invoke('get_default_path')],
    ['pick_folder',      null,                                        'null',                        () => invoke('pick_folder', { current: '' })],
    ['get_release',      { version: '1.0', size: 5, signature: 's' }, { version: '1.0', size: 5 }, () => invoke('get_release')],
  ])('%s answering %o is read as %o', async (_, answer, read, call) => {
    fakeShell(() => Promise.resolve(answer));
    await expect(call()).resolves.toEqual(read);
  });

  it.each([[{ version: 1, size: 5 }], ['1.0'], [null]])('an answer to get_release that is no release (%o) fails', async (answer) => {
    fakeShell(() => Promise.resolve(answer));
    await expect(invoke('get_release')).rejects.toBe(answer);
  });

  it.each([['Error: не удалось: boom'], [{ code: 5 }], ['']])('a failure value (%o) passes unchanged', async (failure) => {
    fakeShell(() => Promise.reject(failure));
    await expect(invoke('start_install', { installPath: '/p' })).rejects.toBe(failure);
    await expect(invoke('launch_app', { installPath: '/p' })).rejects.toBe(failure);
  });

  it('fails, without throwing, when there is no shell', async () => {
    vi.stubGlobal('window', {});
    await expect(invoke('get_default_path')).rejects.toThrow('the installer shell is not available');
    await expect(listen('install-progress', () => undefined)).rejects.toThrow('the installer shell is not available');
    expect(() => windowOperation('window.minimize')).not.toThrow();
  });
});

describe('listen', () => {
  it('hands each progress payload on read as a report', async () => {
    const shell = fakeShell(() => Promise.resolve(null));
    const reports: unknown[] = [];
    await listen('install-progress', (report) => reports.push(report));
    for (const payload of [{ phase: 'downloading', percent: 7 }, { phase: 'paused', percent: 1 }, null]) shell.emit(payload);
    expect(reports).toEqual([{ phase: 'downloading', percent: 7 }, { phase: 'other' }, { phase: 'other' }]);
  });
});
