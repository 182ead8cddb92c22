// The built page in Debian's Chromium at 500 x 320, with a fake shell: calls, views, texts,
// controls, tear-down, the box geometry of every view and the interaction states.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import {
  DIST_DIR,
  PageUnderTest,
  SCREENSHOT_DIR,
  launchChromium,
  serveDist,
  type BrowserHandle,
  type Rect,
  type StaticServer,
} from './harness';

let server: StaticServer;
let chrome: BrowserHandle;
let put: PageUnderTest | null = null;

beforeAll(async () => {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  server = await serveDist();
  chrome = await launchChromium();
});

afterAll(async () => {
  await chrome?.close();
  await server?.close();
});

afterEach(async () => {
  if (!put) return;
  const current = put;
  put = null;
  // Every test also checks that the page threw nothing and broke no content-policy rule.
  const violations = await current.violations().catch(() => []);
  await current.close();
  expect(current.errors).toEqual([]);
  expect(violations).toEqual([]);
});

async function open(autoConfirm = true, beforeLoad?: (page: Page) => Promise<void>): Promise<PageUnderTest> {
  put = await PageUnderTest.open(chrome.browser, server.origin, { autoConfirm }, beforeLoad);
  return put;
}

const RELEASE = { version: '1.4.2', size: 10_485_760, signature: 'c2lnbmF0dXJl' };
const PATH = '/home/player/ZarnithRemake';

function expectBox(actual: Rect, expected: Partial<Rect>) {
  for (const [key, value] of Object.entries(expected) as [keyof Rect, number][]) {
    expect(actual[key], key).toBeCloseTo(value, 2);
  }
}

async function value(p: PageUnderTest): Promise<string> {
  return p.page.inputValue('.path');
}

async function screenshot(p: PageUnderTest, name: string) {
  await p.settle();
  await p.page.mouse.move(250, 120); // no hover look on any control
  await p.settle();
  await p.page.screenshot({ path: join(SCREENSHOT_DIR, `${name}.png`) });
}

/**
 * A failure text of exactly `lines` lines: words of 63 characters of the 11 px mono font
 * (6.6 px each, 416 px) fit the 426 px line one at a time.
 */
function linesOfText(lines: number): string {
  return Array.from({ length: lines }, (_, i) => `${i + 1}`.padEnd(63, 'ж')).join(' ');
}

describe('document', () => {
  it('is built in the required order with the style nonce placeholder and no third-party links', () => {
    const html = readFileSync(join(DIST_DIR, 'index.html'), 'utf8');
    const order = [
      /^<!doctype html>/i,
      /<html lang="ru">/,
      /<meta charset="UTF-8" \/>/,
      /<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/,
      /<title>ZarnithRemake<\/title>/,
      /(\s*<link rel="preload" href="\/assets\/[\w-]+\.woff2" as="font" type="font\/woff2" crossorigin>){6}/,
      /<style nonce="%ZR_STYLE_NONCE%">/,
      /<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js"><\/script>/,
      /<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/,
      /<body>\s*<div id="root"><\/div>\s*<\/body>/,
    ];
    let from = 0;
    for (const pattern of order) {
      const found = html.slice(from).match(pattern);
      expect(found, String(pattern)).not.toBeNull();
      from += found!.index! + found![0].length;
    }
    expect(html.match(/<style/g)).toHaveLength(1);
    expect(html.match(/<script/g)).toHaveLength(1);
    expect(html).not.toMatch(/https?:\/\//);
    expect(html).not.toMatch(/preconnect|dns-prefetch/);
    const style = html.match(/<style[^>]*>([^<]*)<\/style>/)![1];
    expect(style).toMatch(/box-sizing:border-box/);
    expect(style).toMatch(/#root\{[^}]*width:100vw/);
    expect(style).toMatch(/#root\{[^}]*height:100vh/);
  });

  it('ships the document, one script, one stylesheet, the logo and six font files', () => {
    const assets = readdirSync(join(DIST_DIR, 'assets')).sort();
    expect(readdirSync(DIST_DIR).sort()).toEqual(['assets', 'index.html', 'logo.png']);
    expect(assets.filter((f) => f.endsWith('.js'))).toHaveLength(1);
    expect(assets.filter((f) => f.endsWith('.css'))).toHaveLength(1);
    expect(assets.filter((f) => f.endsWith('.woff2')).map((f) => f.replace(/-[\w-]{8}\.woff2$/, ''))).toEqual([
      'jetbrains-mono-cyrillic-400-normal',
      'jetbrains-mono-latin-400-normal',
      'montserrat-cyrillic-400-normal',
      'montserrat-cyrillic-500-normal',
      'montserrat-latin-400-normal',
      'montserrat-latin-500-normal',
    ]);
    expect(assets).toHaveLength(8);
    const script = assets.find((f) => f.endsWith('.js'))!;
    expect(statSync(join(DIST_DIR, 'assets', script)).size).toBeLessThan(20_000);
  });

  it('loads only its own files, draws its own fonts and keeps to a nonce-only style policy', async () => {
    const p = await open();
    const loaded = await p.page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`);
    });
    for (const face of ['Montserrat 400', 'Montserrat 500', 'JetBrains Mono 400']) {
      expect(loaded.map((f) => f.replaceAll('"', ''))).toContain(face);
    }
    expect(p.requests.length).toBeGreaterThan(3);
    for (const url of p.requests) expect(url.startsWith(`${server.origin}/`), url).toBe(true);
    expect(await p.page.$eval('.logo', (img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight, img.alt])).toEqual([
      128,
      128,
      '',
    ]);
    expect(await p.page.$eval('html', (el) => el.lang)).toBe('ru');
    expect(await p.page.title()).toBe('ZarnithRemake');
  });

  it('names every font file it ships in a preload link, each one a face of the stylesheet', () => {
    const html = readFileSync(join(DIST_DIR, 'index.html'), 'utf8');
    const preloaded = [...html.matchAll(/<link rel="preload" href="\/assets\/([\w-]+\.woff2)" as="font" type="font\/woff2" crossorigin>/g)].map(
      (m) => m[1],
    );
    const shipped = readdirSync(join(DIST_DIR, 'assets')).filter((f) => f.endsWith('.woff2'));
    expect(preloaded.sort()).toEqual(shipped.sort());
    const css = readdirSync(join(DIST_DIR, 'assets')).find((f) => f.endsWith('.css'))!;
    const faces = readFileSync(join(DIST_DIR, 'assets', css), 'utf8').match(/@font-face\{[^}]*\}/g) ?? [];
    for (const font of preloaded) expect(faces.filter((face) => face.includes(`/assets/${font}`)), font).toHaveLength(1);
    expect(html.indexOf('rel="preload"')).toBeLessThan(html.indexOf('rel="stylesheet"'));
  });

  it('asks for its fonts before its stylesheet has arrived, and each font only once', async () => {
    // The stylesheet is held back until every font file has been asked for (or five seconds
    // have passed, which fails below): only the document can have asked for them by then.
    const fonts = readdirSync(join(DIST_DIR, 'assets')).filter((f) => f.endsWith('.woff2'));
    const asked = new Set<string>();
    let askedBeforeStylesheet: string[] = [];
    const p = await open(true, async (page) => {
      page.on('request', (r) => {
        const name = r.url().split('/').pop()!;
        if (name.endsWith('.woff2')) asked.add(name);
      });
      await page.route(/\/assets\/index-[\w-]+\.css$/, async (route) => {
        for (let waited = 0; asked.size < fonts.length && waited < 5000; waited += 10) {
          await new Promise((resolve) => setTimeout(resolve, 10));
        }
        askedBeforeStylesheet = [...asked].sort();
        await route.continue();
      });
    });
    expect(askedBeforeStylesheet).toEqual([...fonts].sort());
    // A preload whose request mode differs from the stylesheet's would be fetched a second time.
    await p.settle();
    const fontRequests = p.requests.filter((url) => url.endsWith('.woff2'));
    expect(fontRequests).toHaveLength(fonts.length);
    expect(new Set(fontRequests).size).toBe(fonts.length);
    expect(p.warnings.filter((w) => /preload/i.test(w))).toEqual([]);
    const status = await p.page.evaluate(() =>
      [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family.replaceAll('"', '')} ${f.weight}`),
    );
    expect(status).toEqual(expect.arrayContaining(['Montserrat 400', 'Montserrat 500', 'JetBrains Mono 400']));
  });
});

describe('on load', () => {
  it('shows the idle view and issues its calls in order without waiting for any', async () => {
    const p = await open(false);
    expect(await p.log()).toEqual(['invoke get_default_path', 'invoke get_release', 'listen install-progress']);
    const calls = await p.calls();
    expect(calls.map((c) => [c.name, c.hasArgs, c.settled])).toEqual([
      ['get_default_path', false, false],
      ['get_release', false, false],
    ]);
    expect(await value(p)).toBe('');
    expect(await p.page.isDisabled('.install')).toBe(true);
    expect(await p.text('.subtitle')).toBe('лаунчер');
    expect(await p.text('.title')).toBe('zarnith remake');
    expect(await p.text('.caption')).toBe('папка установки');
    expect(await p.text('.browse')).toBe('обзор');
    expect(await p.text('.install')).toBe('установить');
    expect(await p.page.getAttribute('.minimise', 'aria-label')).toBe('свернуть');
    expect(await p.page.getAttribute('.close', 'aria-label')).toBe('закрыть');
    expect(await p.page.$eval('.path', (el: HTMLInputElement) => [el.placeholder, el.spellcheck, el.form])).toEqual([
      '',
      false,
      null,
    ]);
    expect(await p.count('form')).toBe(0);
    expect(await p.page.evaluate(() => document.activeElement === document.body)).toBe(true);
  });

  it.each([
    ['release first', ['get_release', 'get_default_path']],
    ['path first', ['get_default_path', 'get_release']],
  ])('takes the path and the release in whatever order they answer (%s)', async (_, order) => {
    const p = await open();
    for (const name of order) await p.answer(name, name === 'get_release' ? RELEASE : PATH);
    await expect.poll(() => value(p)).toBe(PATH);
    await expect.poll(() => p.text('.subtitle')).toBe('лаунчер 1.4.2 \u00B7 10 мб');
    expect(await p.page.isDisabled('.install')).toBe(false);
  });

  it('shows nothing and changes nothing when get_default_path and get_release fail', async () => {
    const p = await open();
    await p.fail('get_default_path', 'Error: no folder');
    await p.fail('get_release', 'не удалось прочитать манифест: HTTP 503');
    await p.settle();
    expect(await value(p)).toBe('');
    expect(await p.text('.subtitle')).toBe('лаунчер');
    expect(await p.page.isDisabled('.install')).toBe(true);
    expect(await p.count('.fail-heading, .fail-text, .launch-error')).toBe(0);
  });

  it('lets a default path that arrives after typing replace the typed text', async () => {
    const p = await open();
    await p.page.fill('.path', '/typed/by/user');
    await p.answer('get_default_path', PATH);
    await expect.poll(() => value(p)).toBe(PATH);
    await p.page.click('.install');
    expect((await p.lastCall('start_install')).args).toEqual({ installPath: PATH });
  });
});

describe('idle view', () => {
  it.each([
    ['', true],
    ['   ', true],
    ['\t\u00A0\u3000', true],
    [' /opt/zarnith ', false],
    ['x', false],
  ])('path %j: install disabled %s; an enabled press sends the path as held', async (path, disabled) => {
    const p = await open();
    await p.page.fill('.path', path);
    expect(await p.page.isDisabled('.install')).toBe(disabled);
    if (disabled) return;
    await p.page.click('.install');
    expect((await p.lastCall('start_install')).args).toEqual({ installPath: path });
    expect(await p.text('.phase')).toBe('подготовка');
    expect(await p.text('.percent')).toBe('0%');
    expect(await p.count('.install')).toBe(0);
  });

  it('moves focus in document order from nothing focused; a focused button acts on Enter', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await expect.poll(() => value(p)).toBe(PATH);
    const order: string[] = [];
    for (let i = 0; i < 5; i++) {
      await p.page.keyboard.press('Tab');
      order.push(await p.page.evaluate(() => document.activeElement?.className ?? ''));
    }
    expect(order).toEqual(['winbtn minimise', 'winbtn close', 'mono path', 'browse', 'primary install']);
    await p.page.keyboard.press('Enter');
    expect((await p.lastCall('start_install')).args).toEqual({ installPath: PATH });
  });

  it('has no keyboard shortcut: Enter in the path field does nothing', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await p.page.focus('.path');
    await p.page.keyboard.press('Enter');
    await p.page.keyboard.press('Escape');
    await p.settle();
    expect((await p.calls()).map((c) => c.name)).toEqual(['get_default_path', 'get_release']);
    expect(await p.count('.install')).toBe(1);
    expect(await value(p)).toBe(PATH);
  });

  it('browses with the current path and takes each answer as it comes; a failure keeps the text', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await p.page.click('.browse');
    expect((await p.lastCall('pick_folder')).args).toEqual({ current: PATH });
    await p.page.fill('.path', '/typed');
    await p.answer('pick_folder', '/picked/one');
    await expect.poll(() => value(p)).toBe('/picked/one');

    await p.page.click('.browse');
    expect((await p.lastCall('pick_folder', 2)).args).toEqual({ current: '/picked/one' });
    await p.fail('pick_folder', 'Error: dialog failed');
    await p.settle();
    expect(await value(p)).toBe('/picked/one');
    expect(await p.count('.fail-text')).toBe(0);

    await p.page.fill('.path', '');
    await p.page.click('.browse');
    expect((await p.lastCall('pick_folder', 3)).args).toEqual({ current: '' });
  });

  it('lets a folder answer that arrives after install replace the path that launch sends', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await p.page.click('.browse');
    await p.page.click('.install');
    expect((await p.lastCall('start_install')).args).toEqual({ installPath: PATH });
    await p.answer('pick_folder', '/late/answer');
    await p.progress('done', 100);
    await p.answer('start_install', null);
    await p.pastDoublePress();
    await p.page.click('.launch');
    expect((await p.lastCall('launch_app')).args).toEqual({ installPath: '/late/answer' });
  });

  it('scrolls a long path inside the field and keeps the row and browse button in place', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await p.settle();
    const before = await Promise.all(['.field-row', '.browse', '.path'].map((s) => p.rect(s)));
    await p.page.fill('.path', `/${'очень-длинная-папка/'.repeat(20)}конец`);
    await p.settle();
    const after = await Promise.all(['.field-row', '.browse', '.path'].map((s) => p.rect(s)));
    expect(after).toEqual(before);
    const [scroll, client] = await p.page.$eval('.path', (el) => [el.scrollWidth, el.clientWidth]);
    expect(scroll).toBeGreaterThan(client);
  });
});

describe('progress view', () => {
  it.each([
    ['connecting', 0, 'подготовка', 0],
    ['downloading', 42.5, 'загрузка', 43],
    ['downloading', 42.49, 'загрузка', 42],
    ['downloading', -5, 'загрузка', 0],
    ['downloading', 150, 'загрузка', 100],
    ['installing', 99.5, 'установка', 100],
    ['installing', 100, 'установка', 100],
  ])('%s %s shows %s and %s%%', async (phase, percent, label, shown) => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await p.page.click('.install');
    await p.progress(phase, percent);
    await p.settle();
    expect(await p.text('.phase')).toBe(label);
    expect(await p.text('.percent')).toBe(`${shown}%`);
    expect(await p.page.getAttribute('.track', 'aria-valuenow')).toBe(String(shown));
    expect(await p.page.getAttribute('.track', 'role')).toBe('progressbar');
    expect(await p.text('[aria-live="polite"]')).toBe(`${label} ${Math.floor(shown / 10) * 10}%`);
    expect((await p.rect('.fill')).width).toBeCloseTo((426 * shown) / 100, 1);
    expect(await p.page.isDisabled('.close')).toBe(true);
  });

  it('applies events whatever the phase: an event after the error view switches to its phase', async () => {
    const p = await open();
    await p.toError('Error: boom');
    await p.progress('installing', 50);
    await expect.poll(() => p.text('.phase')).toBe('установка');
    expect(await p.count('.retry')).toBe(0);
  });

  it('empties the lower part on an unknown phase and leaves close enabled', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await p.page.click('.install');
    await p.progress('paused', 10);
    await p.settle();
    expect(await p.count('.lower')).toBe(0);
    expect(await p.page.isDisabled('.close')).toBe(false);
    expect(await p.text('.title')).toBe('zarnith remake');
    expect(await p.count('.minimise')).toBe(1);
    await p.progress('downloading', 20);
    await expect.poll(() => p.text('.percent')).toBe('20%');
  });

  it('ignores presses on the close control while busy; minimise and dragging still work', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await p.page.click('.install');
    for (const phase of ['connecting', 'downloading', 'installing']) {
      await p.progress(phase, 30);
      await p.page.mouse.click(476, 20);
    }
    await p.page.mouse.click(442, 20);
    await p.page.mouse.move(200, 20);
    await p.page.mouse.down();
    await p.page.mouse.up();
    await p.settle();
    const names = (await p.calls()).map((c) => c.name);
    expect(names).not.toContain('window.close');
    expect(names).toContain('window.minimize');
    expect(names).toContain('window.start_dragging');
    await p.progress('done', 100);
    await p.page.mouse.click(476, 20);
    await p.lastCall('window.close');
  });
});

describe('done view', () => {
  it('shows on the final event; the answer after it changes nothing', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await p.page.click('.install');
    await p.progress('done', 100);
    await p.page.waitForSelector('.launch');
    const before = await p.page.content();
    await p.answer('start_install', null);
    await p.settle();
    expect(await p.page.content()).toBe(before);
    expect(await p.text('.message')).toBe('лаунчер установлен, ярлык на рабочем столе');
    expect(await p.text('.launch')).toBe('запустить');
    expect(await p.count('.launch-error')).toBe(0);
    expect(await p.text('[aria-live="polite"]')).toBe('лаунчер установлен, ярлык на рабочем столе');
  });

  it('sends launch_app on every press and shows only the latest failure, unchanged', async () => {
    const p = await open();
    await p.toDone();
    await p.page.click('.launch');
    expect((await p.lastCall('launch_app')).args).toEqual({ installPath: PATH });
    await p.fail('launch_app', 'Error:   не удалось запустить: first');
    await expect.poll(() => p.text('.launch-error')).toBe('Error:   не удалось запустить: first');

    await p.page.click('.launch');
    await p.lastCall('launch_app', 2);
    expect(await p.count('.launch-error')).toBe(0); // cleared before the answer
    await p.fail('launch_app', 'second');
    await expect.poll(() => p.text('.launch-error')).toBe('second');

    await p.page.click('.launch');
    await p.fail('launch_app', { code: 5 });
    await expect.poll(() => p.text('.launch-error')).toBe('[object Object]');
    expect(await p.callsOf('launch_app')).toHaveLength(3);
    expect(await p.count('.launch-error')).toBe(1);
  });
});

describe('each failure in its own view', () => {
  it('an install failure never shows as a launch failure, nor a launch failure as an install failure', async () => {
    const p = await open();
    await p.toError('Error: mirrors refused');
    await p.progress('done', 100);
    await p.page.waitForSelector('.launch');
    expect(await p.count('.launch-error')).toBe(0);
    expect(await p.text('[aria-live="polite"]')).toBe('лаунчер установлен, ярлык на рабочем столе');

    await p.pastDoublePress();
    await p.page.click('.launch');
    await p.fail('launch_app', 'Error: не удалось запустить');
    await p.page.waitForSelector('.launch-error');
    await p.progress('error', 100);
    await p.page.waitForSelector('.retry');
    // The error view shows the failure of the installation, not that of the launch.
    expect(await p.text('.fail-text')).toBe('mirrors refused');
    expect(await p.text('[aria-live="polite"]')).toBe('не удалось установить: mirrors refused');
  });
});

describe('error view', () => {
  it.each([
    ['Error:   boom', 'boom'],
    ['Error:\n\u00A0boom Error: inside', 'boom Error: inside'],
    ['не удалось скачать лаунчер: Error: timeout', 'не удалось скачать лаунчер: Error: timeout'],
    ['', ''],
    [42, '42'],
  ])('failure %j shows %j under the heading', async (failure, shown) => {
    const p = await open();
    await p.toError(failure);
    expect(await p.text('.fail-heading')).toBe('не удалось установить');
    expect(await p.text('.fail-text')).toBe(shown);
    expect(await p.text('.retry')).toBe('повторить');
    expect(await p.page.isDisabled('.close')).toBe(false);
    expect(await p.text('[aria-live="polite"]')).toBe(shown ? `не удалось установить: ${shown}` : 'не удалось установить');
  });

  it('retries with the same path and the same action, clearing the old failure', async () => {
    const p = await open();
    await p.toError('Error: first');
    await p.page.click('.retry');
    expect(await p.callsOf('start_install')).toHaveLength(2);
    expect((await p.lastCall('start_install', 2)).args).toEqual({ installPath: PATH });
    expect(await p.text('.phase')).toBe('подготовка');
    expect(await p.text('.percent')).toBe('0%');
    await p.answer('start_install', null);
    await p.page.waitForSelector('.launch');
    expect(await p.count('.launch-error')).toBe(0);
  });
});

describe('title strip', () => {
  it('minimises and closes through the shell and ignores failures of both', async () => {
    const p = await open();
    await p.page.click('.minimise');
    await p.fail('window.minimize', 'not allowed');
    await p.page.click('.close');
    await p.fail('window.close', 'not allowed');
    await p.settle();
    expect((await p.calls()).map((c) => c.name).slice(2)).toEqual(['window.minimize', 'window.close']);
    expect(await p.count('.install')).toBe(1);
  });

  it('starts a drag on a primary press on its own surface and toggles maximisation on a double press', async () => {
    const p = await open();
    const windowCalls = async () => (await p.calls()).map((c) => c.name).filter((n) => n.startsWith('window.'));
    await p.page.mouse.move(200, 20);
    await p.page.mouse.down({ button: 'right' });
    await p.page.mouse.up({ button: 'right' });
    await p.page.mouse.move(442, 20);
    await p.page.mouse.down();
    await p.page.mouse.up();
    await p.settle();
    expect(await windowCalls()).toEqual(['window.minimize']); // the button, not the strip

    await p.page.mouse.move(200, 20);
    await p.page.mouse.down();
    await p.page.mouse.up();
    await p.lastCall('window.start_dragging');
    await p.page.mouse.click(300, 10, { clickCount: 2 });
    await p.lastCall('window.toggle_maximize');
    await p.fail('window.toggle_maximize', 'not allowed');
    await p.settle();
    expect(await windowCalls()).toEqual([
      'window.minimize',
      'window.start_dragging',
      'window.start_dragging',
      'window.toggle_maximize',
    ]);
    expect(await p.page.getAttribute('.titlebar', 'data-drag-region')).not.toBeNull();
  });
});

describe('tear-down', () => {
  const tearDown = (p: PageUnderTest) =>
    p.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false })));

  it('removes a confirmed subscription once', async () => {
    const p = await open(true);
    await tearDown(p);
    expect(await p.listeners()).toEqual([{ event: 'install-progress', removed: true, removeCalls: 1 }]);
  });

  it('removes a subscription confirmed only after tear-down as soon as the confirmation arrives', async () => {
    const p = await open(false);
    await tearDown(p);
    expect(await p.listeners()).toEqual([{ event: 'install-progress', removed: false, removeCalls: 0 }]);
    await p.page.evaluate(() => (window as any).__fake.confirmListen(0));
    await expect.poll(() => p.listeners()).toEqual([{ event: 'install-progress', removed: true, removeCalls: 1 }]);
  });
});

describe('geometry at 500 x 320', () => {
  /** The frame, title strip and header are the same in every view. */
  async function expectChrome(p: PageUnderTest) {
    expectBox(await p.rect('.frame'), { left: 0, right: 500, top: 0, bottom: 320 });
    expect(await p.style('.frame', 'border-top-width')).toBe('1px');
    expect(await p.style('.frame', 'border-left-color')).toBe('rgb(28, 28, 28)');
    expectBox(await p.rect('.titlebar'), { left: 1, right: 499, top: 1, bottom: 39 });
    expectBox(await p.rect('.minimise'), { left: 427, right: 457, top: 7, bottom: 33 });
    expectBox(await p.rect('.close'), { left: 461, right: 491, top: 7, bottom: 33 });
    expectBox(await p.rect('.minimise svg'), { left: 437, right: 447, top: 15, bottom: 25 });
    expectBox(await p.rect('.close svg'), { left: 471, right: 481, top: 15, bottom: 25 });
    expectBox(await p.rect('.main'), { left: 1, right: 499, top: 39, bottom: 319 });
    expectBox(await p.rect('.header'), { left: 37, right: 463, top: 39, bottom: 85 });
    expectBox(await p.rect('.logo'), { left: 37, right: 81, top: 40, bottom: 84 });
    expectBox(await p.rect('.title'), { left: 95, top: 39, bottom: 67 });
    expectBox(await p.rect('.subtitle'), { left: 95, top: 69, bottom: 85 });
  }

  async function loaded(): Promise<PageUnderTest> {
    const p = await open();
    await p.answer('get_release', RELEASE);
    await p.answer('get_default_path', PATH);
    await expect.poll(() => p.text('.subtitle')).toBe('лаунчер 1.4.2 \u00B7 10 мб');
    return p;
  }

  it('idle view', async () => {
    const p = await loaded();
    await p.settle();
    await expectChrome(p);
    expectBox(await p.rect('.lower'), { left: 37, right: 463, top: 155, bottom: 287, height: 132 });
    const caption = await p.rect('.caption');
    expect(caption.top).toBeGreaterThanOrEqual(155);
    expect(caption.bottom).toBeLessThanOrEqual(179);
    expectBox(await p.rect('.field-row'), { left: 37, right: 463, top: 187, bottom: 229 });
    const browse = await p.rect('.browse');
    expectBox(browse, { right: 456, top: 193, bottom: 223 });
    const label = await p.page.$eval('.browse', (el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return range.getBoundingClientRect().width;
    });
    expect(browse.width).toBeCloseTo(label + 2 * 12 + 2, 0);
    expectBox(await p.rect('.path'), { left: 52, right: browse.left - 8, top: 199, bottom: 217 });
    expectBox(await p.rect('.install'), { left: 37, right: 463, top: 245, bottom: 287 });
    await screenshot(p, 'idle');
  });

  it('progress view at 42.5 %', async () => {
    const p = await loaded();
    await p.page.click('.install');
    await p.progress('downloading', 42.5);
    await p.settle();
    await expectChrome(p);
    expectBox(await p.rect('.lower'), { left: 37, right: 463, top: 253.5, bottom: 287, height: 33.5 });
    expectBox(await p.rect('.label-row'), { top: 253.5, bottom: 273 });
    expectBox(await p.rect('.phase'), { left: 37, height: 19.5 });
    expectBox(await p.rect('.percent'), { right: 463 });
    expectBox(await p.rect('.track'), { left: 37, right: 463, top: 283, bottom: 287 });
    expectBox(await p.rect('.fill'), { left: 37, top: 283, bottom: 287 });
    expect((await p.rect('.fill')).width).toBeCloseTo(426 * 0.43, 1);
    await screenshot(p, 'progress-42.5');
  });

  it('progress fill: none at 0 %, the whole track at 100 %', async () => {
    const p = await loaded();
    await p.page.click('.install');
    await p.settle();
    expect((await p.rect('.fill')).width).toBe(0);
    await p.progress('downloading', 100);
    await p.settle();
    expectBox(await p.rect('.fill'), { left: 37, right: 463 });
  });

  it('done view without a failure text', async () => {
    const p = await loaded();
    await p.toDone();
    await p.settle();
    await expectChrome(p);
    expectBox(await p.rect('.lower'), { top: 209, bottom: 287, height: 78 });
    expectBox(await p.rect('.message'), { left: 37, top: 209, bottom: 229 });
    expectBox(await p.rect('.launch'), { left: 37, right: 463, top: 245, bottom: 287 });
    await screenshot(p, 'done');
  });

  // Like the install failure, the launch failure shows at most three lines, so that the launch
  // button always stays where it is.
  it.each([
    [1, 1],
    [3, 3],
    [4, 3],
    [7, 3],
    [12, 3],
  ])('done view with a launch failure of %i lines shows %i', async (lines, shown) => {
    const p = await loaded();
    await p.toDone();
    await p.page.click('.launch');
    await p.fail('launch_app', linesOfText(lines));
    await p.page.waitForSelector('.launch-error');
    await p.settle();
    await expectChrome(p);
    const height = 86 + 16 * shown;
    expectBox(await p.rect('.lower'), { top: 287 - height, bottom: 287, height });
    expectBox(await p.rect('.launch-error'), { left: 37, right: 463, top: 287 - height + 28, height: 16 * shown });
    expectBox(await p.rect('.launch'), { left: 37, right: 463, top: 245, bottom: 287 });
    expect(await p.page.$eval('.launch-error', (el) => el.scrollHeight > el.clientHeight)).toBe(lines > 3);
  });

  it('done view with a long-word launch failure: broken across lines, screenshot', async () => {
    const p = await loaded();
    await p.toDone();
    await p.page.click('.launch');
    const word = `Error: не удалось запустить лаунчер: C:\\${'ОченьДлиннаяПапкаБезПробелов'.repeat(4)}\\ZarnithRemake.exe`;
    await p.fail('launch_app', word);
    await p.page.waitForSelector('.launch-error');
    await p.settle();
    const text = await p.rect('.launch-error');
    expectBox(text, { left: 37, right: 463, height: 48 });
    expect(await p.page.$eval('.launch-error', (el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    expectBox(await p.rect('.lower'), { bottom: 287, height: 86 + text.height });
    expectBox(await p.rect('.launch'), { top: 245, bottom: 287 });
    await screenshot(p, 'done-launch-failure');
  });

  it.each([
    [0, 0],
    [1, 1],
    [3, 3],
    [6, 3],
  ])('error view with a failure text of %i lines shows %i', async (lines, shown) => {
    const p = await loaded();
    await p.toError(lines === 0 ? '' : linesOfText(lines));
    await p.settle();
    await expectChrome(p);
    const height = 82 + 16 * shown;
    expectBox(await p.rect('.lower'), { top: 287 - height, bottom: 287, height });
    expectBox(await p.rect('.fail-heading'), { left: 37, top: 287 - height, height: 20 });
    expectBox(await p.rect('.fail-text'), { top: 287 - height + 26, height: 16 * shown });
    expectBox(await p.rect('.retry'), { left: 37, right: 463, top: 245, bottom: 287 });
  });

  it('error view with a long failure: three lines of it, long words broken, screenshot', async () => {
    const p = await loaded();
    const failure = `Error:   не удалось скачать лаунчер: ${'https://mirror.example/dl/ZarnithRemake.exe'.repeat(6)} error sending request`;
    await p.toError(failure);
    await p.settle();
    await expectChrome(p);
    expectBox(await p.rect('.fail-text'), { left: 37, right: 463, height: 48 });
    expect(await p.page.$eval('.fail-text', (el) => [el.scrollHeight > el.clientHeight, el.scrollWidth <= el.clientWidth])).toEqual([
      true,
      true,
    ]);
    expectBox(await p.rect('.lower'), { top: 287 - 130, height: 130 });
    expectBox(await p.rect('.retry'), { top: 245, bottom: 287 });
    await screenshot(p, 'error');
  });
});

describe('look and interaction states', () => {
  const poll = (p: PageUnderTest, selector: string, property: string) =>
    expect.poll(() => p.style(selector, property), { timeout: 2000 });

  it('colours and fonts of the idle view', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await p.settle();
    expect(await p.style('body', 'background-color')).toBe('rgb(13, 13, 13)');
    expect(await p.style('.frame', 'color')).toBe('rgb(255, 255, 255)');
    expect(await p.style('.field-row', 'background-color')).toBe('rgb(19, 19, 19)');
    expect(await p.style('.field-row', 'border-top-color')).toBe('rgb(28, 28, 28)');
    expect(await p.style('.browse', 'border-top-color')).toBe('rgb(39, 39, 39)');
    expect(await p.style('.install', 'background-color')).toBe('rgb(201, 62, 41)');
    expect(await p.style('.path', 'color')).toBe('rgb(212, 212, 212)');
    expect(await p.style('.caption', 'color')).toBe('rgb(138, 138, 138)');
    expect(await p.style('.title', 'font-weight')).toBe('500');
    expect(await p.style('.title', 'letter-spacing')).toBe('-0.22px');
    expect(await p.style('.install', 'font-weight')).toBe('500');
    expect(await p.style('.frame', 'font-family')).toBe('Montserrat, system-ui, -apple-system, "Segoe UI", sans-serif');
    for (const mono of ['.subtitle', '.caption', '.path']) {
      expect(await p.style(mono, 'font-family')).toBe('"JetBrains Mono", ui-monospace, Consolas, monospace');
    }
    expect(await p.style('.browse', 'font-family')).toBe('Montserrat, system-ui, -apple-system, "Segoe UI", sans-serif');
  });

  it('hover looks of the window controls and buttons', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await p.page.hover('.minimise');
    await poll(p, '.minimise', 'background-color').toBe('rgba(255, 255, 255, 0.05)');
    await poll(p, '.minimise', 'color').toBe('rgb(255, 255, 255)');
    await p.page.hover('.close');
    await poll(p, '.close', 'background-color').toBe('rgb(201, 62, 41)');
    await poll(p, '.close', 'color').toBe('rgb(255, 255, 255)');
    await p.page.hover('.browse');
    await poll(p, '.browse', 'background-color').toBe('rgba(255, 255, 255, 0.05)');
    await p.page.hover('.install');
    await poll(p, '.install', 'background-color').toBe('rgb(219, 75, 52)');
    expect(await p.style('.install', 'cursor')).toBe('pointer');
  });

  it('disabled looks: the close control keeps its rest look, the install button keeps its hover colour', async () => {
    const p = await open();
    expect(await p.style('.install', 'opacity')).toBe('0.4');
    expect(await p.style('.install', 'cursor')).toBe('default');
    await p.page.hover('.install', { force: true });
    await poll(p, '.install', 'background-color').toBe('rgb(219, 75, 52)');

    await p.answer('get_default_path', PATH);
    await p.page.click('.install');
    expect(await p.style('.close', 'opacity')).toBe('0.3');
    expect(await p.style('.close', 'cursor')).toBe('default');
    await p.page.mouse.move(476, 20);
    await p.settle();
    expect(await p.style('.close', 'background-color')).toBe('rgba(0, 0, 0, 0)');
    expect(await p.style('.close', 'color')).toBe('rgb(138, 138, 138)');
  });

  it('a pressed install button shrinks to 99 % at once', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await p.page.hover('.install');
    await p.page.mouse.down();
    expect(await p.style('.install', 'transform')).toBe('matrix(0.99, 0, 0, 0.99, 0, 0)');
    await p.page.mouse.move(250, 120);
    await p.page.mouse.up();
  });

  it('transitions: 150 ms on the buttons, 200 ms on the progress fill, with one curve', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    for (const button of ['.minimise', '.close', '.browse', '.install']) {
      expect(await p.style(button, 'transition-duration')).toBe('0.15s');
      expect(await p.style(button, 'transition-timing-function')).toBe('cubic-bezier(0.4, 0, 0.2, 1)');
      expect(await p.style(button, 'transition-property')).toBe(
        'color, background-color, border-color, text-decoration-color, fill, stroke',
      );
    }
    await p.page.click('.install');
    expect(await p.style('.fill', 'transition')).toBe('width 0.2s cubic-bezier(0.4, 0, 0.2, 1)');
  });

  it('selection and pointer shapes', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    expect(await p.style('.frame', 'user-select')).toBe('none');
    expect(await p.style('.title', 'user-select')).toBe('none');
    expect(await p.style('.path', 'user-select')).toBe('text');
    expect(await p.style('.path', 'cursor')).toBe('text');
    expect(await p.style('.path', 'outline-style')).toBe('solid');
    expect(await p.style('.path', 'outline-color')).toBe('rgba(0, 0, 0, 0)');
    expect(await p.style('.path', 'outline-offset')).toBe('2px');
    expect(await p.style('.titlebar', 'cursor')).toBe('default');
    expect(await p.style('.title', 'cursor')).toBe('default');
    await p.page.click('.install');
    await p.fail('start_install', 'Error: boom');
    await p.page.waitForSelector('.fail-text');
    expect(await p.style('.fail-text', 'user-select')).toBe('text');
    expect(await p.style('.fail-text', 'cursor')).toBe('text');
    expect(await p.style('.retry', 'cursor')).toBe('pointer');
  });
});

describe('focus follows the flow', () => {
  const focused = (p: PageUnderTest) =>
    p.page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      return { control: el?.className ?? '', ring: el?.matches(':focus-visible') ?? false };
    });

  it.each([
    ['the keyboard', true],
    ['the mouse', false],
  ])('moves to each view’s main control when it appears, with %s (ring shown: %s)', async (how, ring) => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    const press = async (selector: string) => {
      if (how === 'the mouse') return p.page.click(selector);
      await p.page.focus(selector);
      await p.page.keyboard.press('Enter');
    };
    await press('.install');
    expect(await focused(p)).toEqual({ control: 'track', ring });
    await p.progress('downloading', 40);
    expect(await focused(p)).toEqual({ control: 'track', ring });
    await p.fail('start_install', 'Error: mirrors refused');
    await p.page.waitForSelector('.retry');
    expect(await focused(p)).toEqual({ control: 'retry', ring });
    await p.pastDoublePress();
    await press('.retry');
    expect(await focused(p)).toEqual({ control: 'track', ring });
    await p.progress('done', 100);
    await p.page.waitForSelector('.launch');
    expect(await focused(p)).toEqual({ control: 'primary launch', ring });
  });

  it('the focused progress bar shows a ring and is no Tab stop of its own', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await p.page.focus('.install');
    await p.page.keyboard.press('Enter');
    expect(await focused(p)).toEqual({ control: 'track', ring: true });
    expect(await p.style('.track', 'outline-style')).not.toBe('none');
    expect(await p.page.$eval('.track', (el: HTMLElement) => el.tabIndex)).toBe(-1);
    await p.page.keyboard.press('Shift+Tab'); // the close control is disabled while busy
    expect((await focused(p)).control).toBe('winbtn minimise');
    await p.page.keyboard.press('Tab');
    expect((await focused(p)).control).not.toBe('track');
  });
});

describe('live region', () => {
  /** Records the region's text after every change of it, from now on. */
  const record = (p: PageUnderTest) =>
    p.page.evaluate(() => {
      const region = document.querySelector('[aria-live="polite"]')!;
      const heard: string[] = [];
      (window as any).__heard = heard;
      new MutationObserver(() => heard.push(region.textContent ?? '')).observe(region, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
  const heard = (p: PageUnderTest) => p.page.evaluate(() => [...(window as any).__heard] as string[]);

  it('says the progress in steps of 10 %, never once per report', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await record(p);
    await p.page.click('.install');
    const reports: [string, number][] = [
      ['connecting', 0],
      ['downloading', 0],
      ['downloading', 0.4],
      ['downloading', 3],
      ['downloading', 9.49],
      ['downloading', 9.5],
      ['downloading', 12],
      ['downloading', 19.4],
      ['downloading', 55],
      ['downloading', 57],
      ['downloading', 130],
      ['installing', 100],
      ['installing', 100],
    ];
    for (const [phase, percent] of reports) await p.progress(phase, percent);
    await p.settle();
    expect(await heard(p)).toEqual([
      'подготовка 0%',
      'загрузка 0%',
      'загрузка 10%',
      'загрузка 50%',
      'загрузка 100%',
      'установка 100%',
    ]);
  });

  it('says a launch failure in the done view, again when it comes again word for word', async () => {
    const p = await open();
    await p.toDone();
    expect(await p.text('[aria-live="polite"]')).toBe('лаунчер установлен, ярлык на рабочем столе');
    await record(p);
    const failure = 'Error: не удалось запустить лаунчер: нет такого файла (os error 2)';
    for (let press = 1; press <= 2; press++) {
      await p.page.click('.launch');
      await p.fail('launch_app', failure);
      await expect.poll(() => p.text('[aria-live="polite"]')).toBe(failure);
    }
    expect(await heard(p)).toEqual(['', failure, '', failure]);
  });
});

describe('a double press is one press', () => {
  it.each([
    ['a double-click on install, every mirror refusing at once', 'dblclick', false, '.retry'],
    ['Enter twice on install, every mirror refusing at once', 'enter', false, '.retry'],
    ['a double-click on install, installed at once', 'dblclick', true, '.launch'],
  ])('%s', async (_, how, installs, next) => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await p.settleOnCall('start_install', installs, installs ? null : 'Error: connection refused');
    if (how === 'dblclick') {
      await p.page.dblclick('.install');
    } else {
      await p.page.focus('.install');
      await p.page.keyboard.press('Enter');
      await p.page.keyboard.press('Enter');
    }
    // The second half landed on the next view's button, which stands where install stood.
    await p.page.waitForSelector(next);
    expectBox(await p.rect(next), { left: 37, right: 463, top: 245, bottom: 287 });
    await p.settle();
    expect((await p.calls()).map((c) => c.name).filter((n) => n === 'start_install' || n === 'launch_app')).toEqual([
      'start_install',
    ]);
    // Once the interval has passed, one press is one action again.
    await p.pastDoublePress();
    await p.page.click(next);
    await p.lastCall(installs ? 'launch_app' : 'start_install', installs ? 1 : 2);
  });

  it('shows the error view in the very frame after the failure arrives', async () => {
    const p = await open();
    await p.answer('get_default_path', PATH);
    await p.settleOnCall('start_install', false, 'Error: connection refused');
    const shown = await p.page.evaluate(() => {
      (document.querySelector('.install') as HTMLButtonElement).click();
      return new Promise((resolve) =>
        requestAnimationFrame(() => resolve(document.querySelector('.retry') !== null)),
      );
    });
    expect(shown).toBe(true);
  });
});

describe('long texts', () => {
  it.each([
    ['a short version', '1.4.2', false],
    ['200 characters without a space', `1.${'7'.repeat(198)}`, true],
    ['200 Cyrillic letters', 'б'.repeat(200), true],
  ])('subtitle with %s: one line inside the header, the whole text as its title', async (_, version, cut) => {
    const p = await open();
    await p.answer('get_release', { version, size: 16 * 1024 * 1024 });
    const whole = `лаунчер ${version} \u00B7 16 мб`;
    await expect.poll(() => p.text('.subtitle')).toBe(whole);
    await p.settle();
    expectBox(await p.rect('.subtitle'), { left: 95, top: 69, bottom: 85, height: 16 });
    expect((await p.rect('.subtitle')).right).toBeLessThanOrEqual(463);
    expectBox(await p.rect('.header'), { left: 37, right: 463, top: 39, bottom: 85 });
    expect(await p.page.$eval('.subtitle', (el) => el.scrollWidth > el.clientWidth)).toBe(cut);
    expect(await p.style('.subtitle', 'text-overflow')).toBe('ellipsis');
    expect(await p.page.getAttribute('.subtitle', 'title')).toBe(`лаунчер \u2068${version}\u2069 \u00B7 16 мб`);
    if (cut) await screenshot(p, 'idle-long-version');
  });

  it('has no title on the subtitle before a release is known', async () => {
    const p = await open();
    expect(await p.page.getAttribute('.subtitle', 'title')).toBeNull();
  });

  it.each([
    ['a right-to-left override at its end', '1.0\u202E'],
    ['a right-to-left override at its start', '\u202E1.0'],
    ['a right-to-left embedding', '\u202Bверсия'],
    ['Arabic digits and letters', '\u0661.\u0662 \u0628\u064A\u062A\u0627'],
  ])('a version with %s reorders nothing beside it and is shown as received', async (_, version) => {
    const p = await open();
    await p.answer('get_release', { version, size: 16 * 1024 * 1024 });
    await expect.poll(() => p.text('.subtitle')).toBe(`лаунчер ${version} \u00B7 16 мб`);
    await p.settle();
    const layout = await p.page.$eval('.subtitle', (el) => {
      const [before, isolated, after] = [...el.childNodes];
      const box = (node: Node, from: number, to: number) => {
        const range = document.createRange();
        range.setStart(node, from);
        range.setEnd(node, to);
        return range.getBoundingClientRect();
      };
      // Every visible character of the text after the version, left to right as written.
      const afterText = after.textContent ?? '';
      const lefts: number[] = [];
      for (let i = 0; i < afterText.length; i++) if (afterText[i] !== ' ') lefts.push(box(after, i, i + 1).left);
      const beforeText = before.textContent ?? '';
      return {
        isolated: (isolated as HTMLElement).tagName,
        version: isolated.textContent,
        lefts,
        beforeRight: box(before, 0, beforeText.trimEnd().length).right,
        versionBox: (isolated as HTMLElement).getBoundingClientRect().toJSON() as DOMRect,
        afterLeft: box(after, 0, afterText.length).left,
      };
    });
    expect(layout.isolated).toBe('BDI');
    expect(layout.version).toBe(version);
    expect(layout.lefts).toEqual([...layout.lefts].sort((a, b) => a - b));
    expect(new Set(layout.lefts).size).toBe(layout.lefts.length);
    expect(layout.beforeRight).toBeLessThanOrEqual(layout.versionBox.left + 0.01);
    expect(layout.versionBox.right).toBeLessThanOrEqual(layout.afterLeft + 0.01);
  });

  it('a launch failure clipped to three lines stays whole for selection and copying', async () => {
    const p = await open();
    await p.toDone();
    const failure = linesOfText(9);
    await p.page.click('.launch');
    await p.fail('launch_app', failure);
    await p.page.waitForSelector('.launch-error');
    await p.settle();
    expectBox(await p.rect('.launch-error'), { height: 48 });
    await p.page.click('.launch-error', { clickCount: 3, position: { x: 10, y: 8 } });
    expect(await p.page.evaluate(() => window.getSelection()?.toString())).toBe(failure);
  });
});
