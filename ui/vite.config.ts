import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { FONT_SIZE_PX } from './src/lib/fontSizes';
import { DEFAULT_THEME_ID, LIGHT_THEME_IDS, themeStyleSheet } from './src/lib/themes';
import { createMarkdownRenderer } from './src/lib/preview/markdown';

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

// Puts the interface's module script first in the head. The browser starts compiling a module
// only once the parser reaches its tag; the start-up scripts in the head would hold it back.
function moduleScriptFirst(): Plugin {
  return {
    name: 'kendrivel-module-script-first',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const tag = /<script type="module"[^>]*><\/script>/.exec(html)?.[0];
        if (!tag) return html;
        const charset = '<meta charset="UTF-8" />';
        return html.replace(tag, '').replace(charset, `${charset}\n    ${tag}`);
      },
    },
  };
}

// Asks for the interface's font with the page rather than at its first layout: text is then
// laid out once in it, instead of in a fallback first and again when the font comes.
function preloadFont(): Plugin {
  return {
    name: 'kendrivel-preload-font',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const font = Object.values(context.bundle ?? {}).find((file) => /inter-latin-wght-normal-.*\.woff2$/.test(file.fileName));
        if (!font) return [];
        return [{ tag: 'link', attrs: { rel: 'preload', href: `/${font.fileName}`, as: 'font', type: 'font/woff2', crossorigin: '' }, injectTo: 'head' }];
      },
    },
  };
}

// Splits what the window loads at start into chunks that the browser compiles side by side
// rather than one after another: the framework, the icons, the sidebar, the header with the
// filter bar, the views, and the rest. Modules that only parts loaded on first use import are
// left to the bundler, so that they stay out of the start. The plugin finds the modules the
// entry imports (directly or through others, without a dynamic import) once the build has read
// them all; the groups go into the output options.
function startupChunks() {
  const entry = fileURLToPath(new URL('./src/main.ts', import.meta.url));
  const atStart = new Set<string>();
  const plugin: Plugin = {
    name: 'kendrivel-startup-chunks',
    apply: 'build',
    buildEnd() {
      const visit = (id: string) => {
        if (atStart.has(id)) return;
        atStart.add(id);
        this.getModuleInfo(id)?.importedIds.forEach(visit);
      };
      visit(entry);
    },
  };
  const group = (name: string, priority: number, path: RegExp) => ({ name, priority, test: (id: string) => path.test(id) && atStart.has(id) });
  const groups = [
    group('runtime', 2, /[\\/]node_modules[\\/](svelte|clsx)[\\/]/),
    group('icons', 2, /[\\/]node_modules[\\/]@lucide[\\/]/),
    group('sidebar', 1, /[\\/]src[\\/]lib[\\/]components[\\/]sidebar[\\/]/),
    group('header', 1, /[\\/]src[\\/]lib[\\/]components[\\/](filters|header)[\\/]/),
    group('views', 1, /[\\/]src[\\/]lib[\\/]components[\\/](views|items|lists|layout|menus|labels|icons)[\\/]/),
  ];
  return { plugin, groups };
}
const chunks = startupChunks();

// Makes every lucide icon a component of its own whose template holds the icon's shapes, in
// place of the package's, which builds them at run time in a shared component: the window mounts
// many icons, and a template is copied at almost no cost. The svg keeps the package's attributes
// and classes.
function lucideIcons(): Plugin {
  const shared = fileURLToPath(new URL('./src/lib/components/icons/iconAttributes.ts', import.meta.url));
  const escaped = (value: unknown) => String(value).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
  type IconData = { name: string; size?: number; aliases?: string[]; node: [string, Record<string, unknown>][] };
  return {
    name: 'kendrivel-lucide-icons',
    enforce: 'pre',
    load(id) {
      if (!/[\\/]@lucide[\\/]svelte[\\/]dist[\\/]icons[\\/][^\\/]+\.svelte$/.test(id)) return null;
      const source = readFileSync(id, 'utf8');
      const data = /export const __iconData = (\{.*?\});/s.exec(source)?.[1];
      if (!data) throw new Error(`no icon data in ${id}`);
      const icon = JSON.parse(data) as IconData;
      const box = icon.size ?? 24;
      const classes = ['lucide', ...[icon.name, ...(icon.aliases ?? [])].map((name) => `lucide-${name}`), 'lucide-icon'].join(' ');
      const shapes = icon.node
        .map(([tag, attributes]) => `<${tag}${Object.entries(attributes).map(([k, v]) => ` ${k}="${escaped(v)}"`).join('')} />`)
        .join('');
      return `<script module>
  export const __iconData = ${data};
</script>
<script>
  import { givenAttributes, hiddenUnlessLabelled } from ${JSON.stringify(shared)};
  let { color = 'currentColor', size = 24, strokeWidth = 2, class: className = undefined, children = undefined, ...rest } = $props();
</script>
<svg xmlns="http://www.w3.org/2000/svg" width={size} height={size} viewBox="0 0 ${box} ${box}" fill="none" stroke={color}
  stroke-width={strokeWidth} stroke-linecap="round" stroke-linejoin="round" class={className ? '${classes} ' + className : '${classes}'}
  aria-hidden={hiddenUnlessLabelled(children, rest)} {@attach givenAttributes(rest)}>${shapes}{@render children?.()}</svg>
`;
    },
  };
}

// The help topics of ui/help as the module "virtual:help-topics": each Markdown document's
// front matter (id, title, comma-separated keywords) and its article rendered to HTML at build
// time, with ids on the headings.
function helpTopics(): Plugin {
  const folder = fileURLToPath(new URL('./help/', import.meta.url));
  const moduleId = 'virtual:help-topics';
  const resolved = `\0${moduleId}`;
  const frontMatter = /^---\n([\s\S]*?)\n---\n/;
  const render = createMarkdownRenderer();
  return {
    name: 'kendrivel-help-topics',
    resolveId: (id) => (id === moduleId ? resolved : null),
    load(id) {
      if (id !== resolved) return null;
      const topics = readdirSync(folder)
        .filter((file) => file.endsWith('.md'))
        .sort()
        .map((file) => {
          const path = `${folder}${file}`;
          this.addWatchFile(path);
          const text = readFileSync(path, 'utf8');
          const head = frontMatter.exec(text);
          if (!head) throw new Error(`help/${file} has no front matter`);
          const fields = Object.fromEntries(
            head[1].split('\n').map((line) => [line.slice(0, line.indexOf(':')).trim(), line.slice(line.indexOf(':') + 1).trim()]),
          );
          if (!fields.id || !fields.title) throw new Error(`help/${file} needs an id and a title`);
          const keywords = (fields.keywords ?? '').split(',').map((k: string) => k.trim()).filter((k: string) => k !== '');
          return { id: fields.id, title: fields.title, keywords, html: render(text.slice(head[0].length)), file };
        });
      return `export default ${JSON.stringify(topics)};`;
    },
  };
}

// The application's icon, rendered from its SVG source by the build (KENDRIVEL_APP_ICON names
// the PNG): the page's favicon and the picture of the About dialog, "/app-icon.png".
function appIcon(): Plugin {
  return {
    name: 'kendrivel-app-icon',
    apply: 'build',
    generateBundle() {
      const icon = process.env.KENDRIVEL_APP_ICON;
      if (!icon) this.error('KENDRIVEL_APP_ICON must name the rendered application icon (the CMake build sets it)');
      const source = readFileSync(icon);
      for (const fileName of ['favicon.png', 'app-icon.png']) this.emitFile({ type: 'asset', fileName, source });
    },
  };
}

export default defineConfig({
  plugins: [lucideIcons(), helpTopics(), appIcon(), svelte(), startupTables(), moduleScriptFirst(), preloadFont(), chunks.plugin],
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
    // Worker threads start faster than the default child processes: a sixth less time.
    pool: 'threads',
  },
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: '_app/immutable/assets',
    target: 'es2022',
    rolldownOptions: {
      output: { codeSplitting: { groups: chunks.groups } },
    },
  },
});
