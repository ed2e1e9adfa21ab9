import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { FONT_SIZE_PX } from './src/lib/fontSizes';
import { DEFAULT_THEME_ID, LIGHT_THEME_IDS, themeStyleSheet } from './src/lib/themes';

// Fills the start-up script of index.html from the interface's own tables, so the first paint
// and the stores can never disagree.
function startupTables(): Plugin {
  return {
    name: 'kendrivel-startup-tables',
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
      return html
        .replace('__KENDRIVEL_THEME_RULES__', themeStyleSheet())
        .replace('__KENDRIVEL_DEFAULT_THEME__', DEFAULT_THEME_ID)
        .replace('__KENDRIVEL_LIGHT_THEMES__', JSON.stringify(LIGHT_THEME_IDS))
        .replace('__KENDRIVEL_FONT_SIZE_PX__', JSON.stringify(FONT_SIZE_PX));
      },
    },
  };
}

// Draws every lucide icon in the interface's own light frame rather than the package's.
function lucideFrame(): Plugin {
  const frame = fileURLToPath(new URL('./src/lib/components/icons/LucideFrame.svelte', import.meta.url));
  return {
    name: 'kendrivel-lucide-frame',
    enforce: 'pre',
    resolveId(source, importer) {
      if (source === '../Icon.svelte' && importer && /[\\/]@lucide[\\/]svelte[\\/]dist[\\/]icons[\\/]/.test(importer)) return frame;
      return null;
    },
  };
}

export default defineConfig({
  plugins: [lucideFrame(), svelte(), startupTables()],
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: '_app/immutable/assets',
    target: 'es2022',
  },
});
