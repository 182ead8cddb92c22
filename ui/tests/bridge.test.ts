// The shell's bridge script (src/shell/bridge.js, the file the installer embeds) in Debian's
// Chromium, on each of its two ports with a fake of the web view's messaging underneath:
// WebKit's script message handler and WebView2's chrome.webview.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type Server } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { AddressInfo } from 'node:net';
import type { BrowserContext, Page } from 'playwright-core';
import { UI_DIR, launchChromium, type BrowserHandle } from './harness';

const BRIDGE_SCRIPT = readFileSync(join(UI_DIR, '..', 'src', 'shell', 'bridge.js'), 'utf8');

type PortName = 'webkit' | 'webview2';

/**
 * Runs in the page before the bridge script: the fake messaging of one port, and
 * window.__port, through which the tests see what was posted and send what native code would.
 */
function installFakePort(port: PortName) {
  type Envelope = { id?: number; events?: unknown };
  const posted: string[] = [];
  const w = window as unknown as Record<string, unknown>;
  // What the document could do when it said it was ready.
  const atReady: { shell?: boolean; takesBatches?: boolean } = {};
  const noteReady = (text: string, takesBatches: boolean) => {
    if (JSON.parse(text).ready !== true) return;
    atReady.shell = '__ZR_SHELL__' in w;
    atReady.takesBatches = takesBatches;
  };
  let reply: (envelope: Envelope) => void;
  let batch: (envelope: Envelope) => void;
  if (port === 'webview2') {
    const listeners: ((event: { data: unknown }) => void)[] = [];
    (w.chrome as Record<string, unknown>).webview = {
      postMessage: (text: string) => {
        posted.push(text);
        noteReady(text, listeners.length > 0);
      },
      addEventListener: (type: string, listener: (event: { data: unknown }) => void) => {
        if (type === 'message') listeners.push(listener);
      },
    };
    // PostWebMessageAsJson: the listener gets the parsed envelope.
    reply = batch = (envelope) => {
      for (const listener of listeners) listener({ data: JSON.parse(JSON.stringify(envelope)) });
    };
  } else {
    const replies = new Map<number, (text: string) => void>();
    w.webkit = {
      messageHandlers: {
        zr: {
          postMessage: (text: string) => {
            posted.push(text);
            noteReady(text, '__ZR_SHELL_DELIVER__' in w);
            return new Promise<string>((resolve) => replies.set(JSON.parse(text).id, resolve));
          },
        },
      },
    };
    reply = (envelope) => replies.get(envelope.id as number)?.(JSON.stringify(envelope));
    batch = (envelope) => (w.__ZR_SHELL_DELIVER__ as (text: string) => void)(JSON.stringify(envelope));
  }
  w.__port = { posted, reply, batch, atReady };
}

let chrome: BrowserHandle;
let server: Server;
let origin: string;

beforeAll(async () => {
  // A blank document from 127.0.0.1, so that the scripts run in an ordinary web origin.
  server = createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>bridge</title>');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  chrome = await launchChromium();
});

afterAll(async () => {
  await chrome?.close();
  await new Promise((resolve) => server?.close(resolve));
});

async function openWith(port: PortName): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  const context = await chrome.browser.newContext();
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.addInitScript({ content: `(${installFakePort.toString()})(${JSON.stringify(port)});\n${BRIDGE_SCRIPT}` });
  await page.goto(origin);
  return { context, page, errors };
}

/** What was posted to native code, read back as JSON. */
async function posted(page: Page): Promise<unknown[]> {
  return page.evaluate(() =>
    (window as unknown as { __port: { posted: string[] } }).__port.posted.map((text) => JSON.parse(text)),
  );
}

describe.each(['webkit', 'webview2'] as const)('the bridge script on %s', (port) => {
  it('says once, before any call, that the document is ready, when it can already take batches', async () => {
    const { context, page, errors } = await openWith(port);
    // Nothing asked of the shell yet: only the readiness was posted.
    expect(await posted(page)).toEqual([{ ready: true }]);
    // Said with the shell defined and batches taken, so that nothing sent after it is lost.
    const state = await page.evaluate(() => (window as unknown as { __port: { atReady: unknown } }).__port.atReady);
    expect(state).toEqual({ shell: true, takesBatches: true });
    // A batch right after it is run (and on WebView2 acknowledged).
    const seen = await page.evaluate(async () => {
      const w = window as unknown as {
        __ZR_SHELL__: { listen(e: string, h: (p: unknown) => void): Promise<() => void> };
        __port: { reply(e: unknown): void; batch(e: unknown): void };
      };
      const received: unknown[] = [];
      const listening = w.__ZR_SHELL__.listen('install-progress', (payload) => received.push(payload));
      w.__port.reply({ id: 1, ok: null });
      await listening;
      w.__port.batch({ events: [['install-progress', '{"phase":"downloading","percent":40}']] });
      return received;
    });
    expect(seen).toEqual([{ phase: 'downloading', percent: 40 }]);
    expect(await posted(page)).toEqual(
      [
        { ready: true },
        { id: 1, name: 'event.listen', args: { event: 'install-progress' } },
        port === 'webview2' ? { delivered: true } : undefined,
      ].filter((message) => message !== undefined),
    );
    expect(errors).toEqual([]);
    await context.close();
  });

  it('numbers calls and settles each from its own reply, in any order; an error reply rejects', async () => {
    const { context, page, errors } = await openWith(port);
    const settled = await page.evaluate(async () => {
      const shell = (window as unknown as { __ZR_SHELL__: { invoke(n: string, a?: unknown): Promise<unknown> } })
        .__ZR_SHELL__;
      const fake = (window as unknown as { __port: { reply(e: unknown): void } }).__port;
      const outcome = (promise: Promise<unknown>) =>
        promise.then(
          (ok) => ({ ok }),
          (err) => ({ err }),
        );
      const calls = [
        outcome(shell.invoke('get_default_path')),
        outcome(shell.invoke('start_install', { installPath: '/home/p/Игры' })),
        outcome(shell.invoke('get_release', null)),
        outcome(shell.invoke('pick_folder', { current: '' })),
      ];
      // Replies in another order than the calls, as tasks finish.
      fake.reply({ id: 3, ok: { version: '1.4.2' } });
      fake.reply({ id: 1, ok: '/home/p/ZarnithRemake' });
      fake.reply({ id: 99, ok: 'for no call' });
      fake.reply({ id: 4, ok: null });
      fake.reply({ id: 2, err: 'Ошибка: нет места' });
      return Promise.all(calls);
    });
    expect(settled).toEqual([
      { ok: '/home/p/ZarnithRemake' },
      { err: 'Ошибка: нет места' },
      { ok: { version: '1.4.2' } },
      { ok: null },
    ]);
    expect(await posted(page)).toEqual([
      { ready: true },
      { id: 1, name: 'get_default_path', args: {} },
      { id: 2, name: 'start_install', args: { installPath: '/home/p/Игры' } },
      { id: 3, name: 'get_release', args: null },
      { id: 4, name: 'pick_folder', args: { current: '' } },
    ]);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('sends bytes as canonical Base64', async () => {
    const { context, page, errors } = await openWith(port);
    const answer = await page.evaluate(async () => {
      const shell = (window as unknown as { __ZR_SHELL__: { invoke(n: string, a?: unknown): Promise<unknown> } })
        .__ZR_SHELL__;
      const fake = (window as unknown as { __port: { reply(e: unknown): void } }).__port;
      const bytes = new Uint8Array([9, 0, 1, 255, 9]);
      const calls = [shell.invoke('echo', bytes.subarray(1, 4)), shell.invoke('echo', new ArrayBuffer(0))];
      fake.reply({ id: 2, ok: 'empty' });
      fake.reply({ id: 1, ok: 'three' });
      return Promise.all(calls);
    });
    expect(answer).toEqual(['three', 'empty']);
    expect(await posted(page)).toEqual([
      { ready: true },
      { id: 1, name: 'echo', raw: 'AAH/' },
      { id: 2, name: 'echo', raw: '' },
    ]);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('hands an event batch to its listeners, payloads read from their text, and acknowledges it where the port needs that', async () => {
    const { context, page, errors } = await openWith(port);
    const received = await page.evaluate(async () => {
      const shell = (
        window as unknown as {
          __ZR_SHELL__: { listen(e: string, h: (p: unknown) => void): Promise<() => void> };
        }
      ).__ZR_SHELL__;
      const fake = (window as unknown as { __port: { reply(e: unknown): void; batch(e: unknown): void } }).__port;
      const seen: unknown[] = [];
      const listening = shell.listen('install-progress', (payload) => seen.push(payload));
      fake.reply({ id: 1, ok: null });
      const unlisten = await listening;
      fake.batch({
        events: [
          ['install-progress', '{"phase":"downloading","percent":12.5}'],
          ['other', '"not listened to"'],
          ['install-progress', '{ "phase" : "done", "percent": 100 }'],
        ],
      });
      unlisten();
      fake.batch({ events: [['install-progress', '{"phase":"late","percent":0}']] });
      return seen;
    });
    expect(received).toEqual([
      { phase: 'downloading', percent: 12.5 },
      { phase: 'done', percent: 100 },
    ]);
    const acknowledgements = port === 'webview2' ? [{ delivered: true }, { delivered: true }] : [];
    expect(await posted(page)).toEqual([
      { ready: true },
      { id: 1, name: 'event.listen', args: { event: 'install-progress' } },
      acknowledgements[0],
      { id: 2, name: 'event.unlisten', args: { event: 'install-progress' } },
      acknowledgements[1],
    ].filter((message) => message !== undefined));
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe('the bridge script', () => {
  it('defines the shell once, frozen, and only where a port exists', async () => {
    const context = await chrome.browser.newContext();
    const page = await context.newPage();
    await page.addInitScript({ content: BRIDGE_SCRIPT });
    await page.goto(origin);
    expect(await page.evaluate(() => 'webkit' in window || '__ZR_SHELL__' in window)).toBe(false);
    await context.close();

    const { context: withPort, page: ported } = await openWith('webview2');
    expect(
      await ported.evaluate(() => {
        const shell = (window as unknown as { __ZR_SHELL__: object }).__ZR_SHELL__;
        return [Object.isFrozen(shell), Object.keys(shell), '__ZR_SHELL_DELIVER__' in window];
      }),
    ).toEqual([true, ['invoke', 'listen'], false]);
    await withPort.close();
  });
});
