import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { FONT_SIZE_PX } from './src/lib/stores/settings';
import { DEFAULT_THEME_ID, LIGHT_THEME_IDS } from './src/lib/themes';

// Fills the start-up script of index.html from the interface's own tables, so the first paint
// and the stores can never disagree.
function startupTables(): Plugin {
  return {
    name: 'kendrivel-startup-tables',
    transformIndexHtml(html) {
      return html
        .replace('__KENDRIVEL_DEFAULT_THEME__', DEFAULT_THEME_ID)
        .replace('__KENDRIVEL_LIGHT_THEMES__', JSON.stringify(LIGHT_THEME_IDS))
        .replace('__KENDRIVEL_FONT_SIZE_PX__', JSON.stringify(FONT_SIZE_PX));
    },
  };
}

export default defineConfig({
  plugins: [svelte(), startupTables()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: '_app/immutable/assets',
    target: 'es2022',
  },
});
