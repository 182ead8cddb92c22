// Page-test harness: a static server for ui/dist on 127.0.0.1 that sends the document with
// a nonce policy as the installer shell does, Debian's Chromium driven by playwright-core,
// and a fake window.__ZR_SHELL__ whose calls the tests answer and whose events they send.
import { createServer, type Server } from 'node:http';
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, sep } from 'node:path';
import type { AddressInfo } from 'node:net';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

export const UI_DIR = join(import.meta.dirname, '..');
export const DIST_DIR = join(UI_DIR, 'dist');
export const SCREENSHOT_DIR = join(UI_DIR, '..', 'build', 'screenshots', 'page');

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

export const NONCE_PLACEHOLDER = '%ZR_STYLE_NONCE%';

export interface StaticServer {
  origin: string;
  close(): Promise<void>;
}

/** Serves ui/dist. The document gets a fresh nonce per load and a policy that admits only it and the own origin. */
export async function serveDist(): Promise<StaticServer> {
  const server: Server = createServer((req, res) => {
    // Like the shell: a path that names no file is answered with the document.
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
    let file = normalize(join(DIST_DIR, decodeURIComponent(path)));
    if (!file.startsWith(DIST_DIR + sep) || !existsSync(file) || !statSync(file).isFile()) {
      file = join(DIST_DIR, 'index.html');
    }
    let body = readFileSync(file);
    const headers: Record<string, string> = {
      'content-type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream',
      'cache-control': 'no-store',
    };
    if (extname(file) === '.html') {
      const nonce = randomBytes(16).toString('base64');
      body = Buffer.from(body.toString('utf8').replaceAll(NONCE_PLACEHOLDER, nonce));
      headers['content-security-policy'] = [
        "default-src 'self'",
        "script-src 'self'",
        `style-src 'self' 'nonce-${nonce}'`,
        "font-src 'self'",
        "img-src 'self'",
        "connect-src 'none'",
      ].join('; ');
    }
    res.writeHead(200, headers).end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

export interface BrowserHandle {
  browser: Browser;
  close(): Promise<void>;
}

/** Debian's Chromium; playwright-core gives every launch a fresh, temporary profile of its own. */
export async function launchChromium(): Promise<BrowserHandle> {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

export interface FakeOptions {
  /** Confirm the event subscription at once (otherwise the test calls confirmListen). */
  autoConfirm: boolean;
}

/** Runs in the page before its script: the fake shell. */
function installFakeShell(options: FakeOptions) {
  type Call = {
    name: string;
    args: unknown;
    hasArgs: boolean;
    settled: boolean;
    resolve: (v: unknown) => void;
    reject: (v: unknown) => void;
  };
  type Listener = {
    event: string;
    handler: (payload: unknown) => void;
    removed: boolean;
    removeCalls: number;
    confirm: () => void;
  };
  const calls: Call[] = [];
  // Commands settled as soon as they are called: name -> [succeeds, value].
  const settleOnCall: Record<string, [boolean, unknown]> = {};
  const listeners: Listener[] = [];
  const log: string[] = [];
  const violations: string[] = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  const fake = {
    calls,
    settleOnCall,
    listeners,
    log,
    violations,
    answer(index: number, value: unknown) {
      calls[index].settled = true;
      calls[index].resolve(value);
    },
    fail(index: number, value: unknown) {
      calls[index].settled = true;
      calls[index].reject(value);
    },
    emit(event: string, payload: unknown) {
      for (const l of listeners) if (l.event === event && !l.removed) l.handler(payload);
    },
    confirmListen(index: number) {
      listeners[index].confirm();
    },
  };
  (window as unknown as { __fake: typeof fake }).__fake = fake;
  (window as unknown as { __ZR_SHELL__: unknown }).__ZR_SHELL__ = {
    invoke(name: string, ...rest: unknown[]) {
      log.push(`invoke ${name}`);
      return new Promise((resolve, reject) => {
        calls.push({ name, args: rest[0], hasArgs: rest.length > 0, settled: false, resolve, reject });
        const now = settleOnCall[name];
        if (now) (now[0] ? fake.answer : fake.fail)(calls.length - 1, now[1]);
      });
    },
    listen(event: string, handler: (payload: unknown) => void) {
      log.push(`listen ${event}`);
      return new Promise((resolve) => {
        const listener: Listener = {
          event,
          handler,
          removed: false,
          removeCalls: 0,
          confirm: () =>
            resolve(() => {
              listener.removeCalls += 1;
              listener.removed = true;
            }),
        };
        listeners.push(listener);
        if (options.autoConfirm) listener.confirm();
      });
    },
  };
}

export interface RecordedCall {
  index: number;
  name: string;
  args: unknown;
  hasArgs: boolean;
  settled: boolean;
}

export interface Rect {
  left: number;
  right: number;
  top: number;
  bottom: number;
  width: number;
  height: number;
}

/** One loaded page with its fake shell, and the helpers the tests use on it. */
export class PageUnderTest {
  readonly requests: string[] = [];
  readonly errors: string[] = [];
  readonly warnings: string[] = [];

  private constructor(
    readonly context: BrowserContext,
    readonly page: Page,
  ) {}

  static async open(
    browser: Browser,
    origin: string,
    options: FakeOptions = { autoConfirm: true },
    beforeLoad?: (page: Page) => Promise<void>,
  ): Promise<PageUnderTest> {
    const context = await browser.newContext({ viewport: { width: 500, height: 320 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const put = new PageUnderTest(context, page);
    page.on('request', (r) => put.requests.push(r.url()));
    page.on('pageerror', (e) => put.errors.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error') put.errors.push(m.text());
      if (m.type() === 'warning') put.warnings.push(m.text());
    });
    // The page's clock runs as usual but can be moved on, so that a test gets past the
    // double-press interval of a view without waiting for it.
    await context.clock.install();
    await page.addInitScript(installFakeShell, options);
    await beforeLoad?.(page);
    await page.goto(`${origin}/`);
    await page.waitForSelector('.frame');
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    return put;
  }

  async close() {
    await this.context.close();
  }

  calls(): Promise<RecordedCall[]> {
    return this.page.evaluate(() =>
      (window as any).__fake.calls.map((c: any, index: number) => ({
        index,
        name: c.name,
        args: c.args,
        hasArgs: c.hasArgs,
        settled: c.settled,
      })),
    );
  }

  /** Calls of one command, oldest first. */
  async callsOf(name: string): Promise<RecordedCall[]> {
    return (await this.calls()).filter((c) => c.name === name);
  }

  /** The newest call of a command, waiting until there is at least `count` of them. */
  async lastCall(name: string, count = 1): Promise<RecordedCall> {
    await this.page.waitForFunction(
      ([n, c]) => (window as any).__fake.calls.filter((x: any) => x.name === n).length >= c,
      [name, count] as const,
    );
    const found = await this.callsOf(name);
    return found[found.length - 1];
  }

  async answer(name: string, value: unknown) {
    const call = await this.lastCall(name);
    await this.page.evaluate(([i, v]) => (window as any).__fake.answer(i, v), [call.index, value] as const);
  }

  async fail(name: string, value: unknown) {
    const call = await this.lastCall(name);
    await this.page.evaluate(([i, v]) => (window as any).__fake.fail(i, v), [call.index, value] as const);
  }

  /** From now on, the command answers (or fails) as soon as the page calls it. */
  async settleOnCall(name: string, succeeds: boolean, value: unknown) {
    await this.page.evaluate(([n, s, v]) => ((window as any).__fake.settleOnCall[n] = [s, v]), [name, succeeds, value] as const);
  }

  /** Moves the page's clock past the interval in which a press on a view that just appeared is ignored. */
  async pastDoublePress() {
    await this.page.clock.fastForward(600);
  }

  async progress(phase: unknown, percent: unknown) {
    await this.page.evaluate(([p, n]) => (window as any).__fake.emit('install-progress', { phase: p, percent: n }), [
      phase,
      percent,
    ] as const);
  }

  log(): Promise<string[]> {
    return this.page.evaluate(() => [...(window as any).__fake.log]);
  }

  violations(): Promise<string[]> {
    return this.page.evaluate(() => [...(window as any).__fake.violations]);
  }

  listeners(): Promise<{ event: string; removed: boolean; removeCalls: number }[]> {
    return this.page.evaluate(() =>
      (window as any).__fake.listeners.map((l: any) => ({ event: l.event, removed: l.removed, removeCalls: l.removeCalls })),
    );
  }

  async rect(selector: string): Promise<Rect> {
    return this.page.$eval(selector, (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
    });
  }

  async count(selector: string): Promise<number> {
    return this.page.locator(selector).count();
  }

  async text(selector: string): Promise<string> {
    return this.page.$eval(selector, (el) => el.textContent ?? '');
  }

  async style(selector: string, property: string): Promise<string> {
    return this.page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p), property);
  }

  /** Waits until pending renders are painted and every running transition has finished. */
  async settle() {
    await this.page.evaluate(async () => {
      const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
      await new Promise((resolve) => setTimeout(resolve, 20));
      await frame();
      await frame();
      await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => undefined)));
      await frame();
    });
  }

  /** Brings the page to the done view: default path answered, install started and answered. */
  async toDone(path = '/home/player/ZarnithRemake') {
    await this.answer('get_default_path', path);
    await this.page.click('.install');
    await this.progress('done', 100);
    await this.answer('start_install', null);
    await this.page.waitForSelector('.launch');
    await this.pastDoublePress();
  }

  /** Brings the page to the error view with the given failure value. */
  async toError(failure: unknown, path = '/home/player/ZarnithRemake') {
    await this.answer('get_default_path', path);
    await this.page.click('.install');
    await this.fail('start_install', failure);
    await this.page.waitForSelector('.retry');
    await this.pastDoublePress();
  }
}
