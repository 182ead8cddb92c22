import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';

// The stylesheet names the fonts, so without a hint they are asked for only once it has been
// read, and a slow start draws its first frame in a fallback font. The document names them
// itself. Font requests are always anonymous cross-origin ones: the hint must say so too, or
// its download is not the one the stylesheet's request can use.
function preloadFonts(): Plugin {
  return {
    name: 'zr-preload-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, context) {
        const fonts = Object.keys(context.bundle ?? {})
          .filter((file) => file.endsWith('.woff2'))
          .sort();
        if (fonts.length === 0) throw new Error('the page build produced no font files to preload');
        const links = fonts.map((file) => `<link rel="preload" href="/${file}" as="font" type="font/woff2" crossorigin>`);
        return html.replace('</title>', ['</title>', ...links].join('\n    '));
      },
    },
  };
}

export default defineConfig({
  plugins: [preloadFonts()],
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Fonts and the logo stay files of their own; nothing is inlined as a data URL.
    assetsInlineLimit: 0,
    // One script and one stylesheet: no preload helper is needed.
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    include: ['tests/**/*.test.ts'],
    // The page tests drive one browser each; two cores are shared with the native build.
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
