import { defineConfig } from 'vitest/config';

export default defineConfig({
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
