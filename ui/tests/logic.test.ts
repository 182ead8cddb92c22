import { describe, expect, it } from 'vitest';
import {
  asRelease,
  asText,
  cleanErrorText,
  isBlank,
  isBusy,
  shownPercent,
  sizeText,
  subtitle,
  viewOf,
} from '../src/logic';

describe('shownPercent', () => {
  it.each([
    [-5, 0],
    [0, 0],
    [42.49, 42],
    [42.5, 43],
    [99.5, 100],
    [100, 100],
    [150, 100],
    [0.5, 1],
    [0.49999999999999994, 0],
    [Infinity, 100],
    [-Infinity, 0],
  ])('%s shows as %s', (percent, shown) => {
    expect(shownPercent(percent)).toBe(shown);
  });

  it.each([[NaN], [undefined], [null], ['42'], [{}]])('a non-number (%s) shows as 0', (percent) => {
    expect(shownPercent(percent)).toBe(0);
  });
});

describe('sizeText', () => {
  it.each([
    [0, '1 мб'],
    [1, '1 мб'],
    [1_048_576, '1 мб'],
    [1_572_863, '1 мб'],
    [1_572_864, '2 мб'],
    [10_485_760, '10 мб'],
    [10_485_760 + 524_287, '10 мб'],
    [10_485_760 + 524_288, '11 мб'],
    [536_870_912, '512 мб'],
  ])('%s bytes is %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe('subtitle', () => {
  it.each([
    [null, 'лаунчер'],
    [{ version: '1.4.2', size: 10_485_760 }, 'лаунчер 1.4.2 \u00B7 10 мб'],
    [{ version: '', size: 0 }, 'лаунчер  \u00B7 1 мб'],
    [{ version: ' 2.0 beta ', size: 1_572_864 }, 'лаунчер  2.0 beta  \u00B7 2 мб'],
  ])('%o gives %j', (release, text) => {
    expect(subtitle(release).join('')).toBe(text);
  });

  it('keeps the version a piece of its own, whatever it holds', () => {
    expect(subtitle({ version: ' 2.0 \u00B7 beta ', size: 10_485_760 })).toEqual([
      'лаунчер ',
      ' 2.0 \u00B7 beta ',
      ' \u00B7 10 мб',
    ]);
    expect(subtitle(null)).toEqual(['лаунчер', '', '']);
  });
});

describe('asRelease', () => {
  it.each([
    [{ version: '1.0', size: 5, signature: 'x' }, { version: '1.0', size: 5 }],
    [{ version: '1.0', size: 0 }, { version: '1.0', size: 0 }],
    [null, null],
    ['1.0', null],
    [{ size: 5 }, null],
    [{ version: '1.0' }, null],
    [{ version: '1.0', size: '5' }, null],
    [{ version: 1, size: 5 }, null],
  ])('%o is read as %o', (answer, release) => {
    expect(asRelease(answer)).toEqual(release);
  });
});

describe('phases', () => {
  it.each([
    ['idle', 'idle', false],
    ['connecting', 'progress', true],
    ['downloading', 'progress', true],
    ['installing', 'progress', true],
    ['done', 'done', false],
    ['error', 'error', false],
    ['paused', 'none', false],
    ['Done', 'none', false],
    ['', 'none', false],
    [undefined, 'none', false],
    [3, 'none', false],
  ])('%j shows the %s view, busy %s', (phase, view, busy) => {
    expect(viewOf(phase)).toBe(view);
    expect(isBusy(phase)).toBe(busy);
  });
});

// Every character the blank test and the clean-up treat as whitespace, and a few they must not.
const WHITESPACE = [
  '\t',
  '\v',
  '\f',
  ' ',
  '\u00A0',
  '\uFEFF',
  '\u1680',
  '\u2000',
  '\u2005',
  '\u200A',
  '\u202F',
  '\u205F',
  '\u3000',
  '\n',
  '\r',
  '\u2028',
  '\u2029',
];
const NOT_WHITESPACE = ['\u200B', '\u180E', '\u0085', '\u00AD', 'x', '/', '\u0000'];

describe('isBlank', () => {
  it.each(WHITESPACE.map((c) => [c.codePointAt(0)!.toString(16), c]))('U+%s is whitespace', (_, c) => {
    expect(isBlank(c)).toBe(true);
    expect(isBlank(`${c}${c} `)).toBe(true);
  });

  it.each(NOT_WHITESPACE.map((c) => [c.codePointAt(0)!.toString(16), c]))('U+%s is not whitespace', (_, c) => {
    expect(isBlank(c)).toBe(false);
    expect(isBlank(` ${c} `)).toBe(false);
  });

  it.each([
    ['', true],
    ['   ', true],
    [WHITESPACE.join(''), true],
    [' /opt/game ', false],
    ['C:\\Games', false],
  ])('%j blank: %s', (text, blank) => {
    expect(isBlank(text)).toBe(blank);
  });
});

describe('cleanErrorText', () => {
  it.each([
    ['Error: boom', 'boom'],
    ['Error:   boom', 'boom'],
    ['Error:boom', 'boom'],
    [`Error:${WHITESPACE.join('')}boom`, 'boom'],
    ['Error: Error: boom', 'Error: boom'],
    ['не удалось: Error: boom', 'не удалось: Error: boom'],
    [' Error: boom', ' Error: boom'],
    ['error: boom', 'error: boom'],
    ['Error:', ''],
    ['Error:   ', ''],
    ['Error: boom  ', 'boom  '],
    ['Error:\u200Bboom', '\u200Bboom'],
    ['', ''],
  ])('%j shows as %j', (text, shown) => {
    expect(cleanErrorText(text)).toBe(shown);
  });
});

describe('asText', () => {
  it.each([
    ['plain', 'plain'],
    ['', ''],
    [42, '42'],
    [null, 'null'],
    [undefined, 'undefined'],
    [{ code: 1 }, '[object Object]'],
    [new Error('boom'), 'Error: boom'],
  ])('%o reads as %j', (value, text) => {
    expect(asText(value)).toBe(text);
  });
});
