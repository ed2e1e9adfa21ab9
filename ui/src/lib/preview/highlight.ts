// Syntax highlighting of code previews (highlight.js: regular expressions only, no WebAssembly).
// The highlighter and its "github-dark" colours are set up once, on first use; each grammar is
// loaded on first use of its language and remembered.
import type { HLJSApi, LanguageFn } from 'highlight.js';

type Grammar = () => Promise<{ default: LanguageFn }>;

// The preview's language names, by the grammar that serves each.
const GRAMMARS: Record<string, Grammar> = {
  javascript: () => import('highlight.js/lib/languages/javascript'),
  typescript: () => import('highlight.js/lib/languages/typescript'),
  python: () => import('highlight.js/lib/languages/python'),
  ruby: () => import('highlight.js/lib/languages/ruby'),
  rust: () => import('highlight.js/lib/languages/rust'),
  go: () => import('highlight.js/lib/languages/go'),
  java: () => import('highlight.js/lib/languages/java'),
  kotlin: () => import('highlight.js/lib/languages/kotlin'),
  c: () => import('highlight.js/lib/languages/c'),
  cpp: () => import('highlight.js/lib/languages/cpp'),
  csharp: () => import('highlight.js/lib/languages/csharp'),
  swift: () => import('highlight.js/lib/languages/swift'),
  scala: () => import('highlight.js/lib/languages/scala'),
  bash: () => import('highlight.js/lib/languages/bash'),
  powershell: () => import('highlight.js/lib/languages/powershell'),
  batch: () => import('highlight.js/lib/languages/dos'),
  xml: () => import('highlight.js/lib/languages/xml'),
  css: () => import('highlight.js/lib/languages/css'),
  scss: () => import('highlight.js/lib/languages/scss'),
  less: () => import('highlight.js/lib/languages/less'),
  json: () => import('highlight.js/lib/languages/json'),
  yaml: () => import('highlight.js/lib/languages/yaml'),
  ini: () => import('highlight.js/lib/languages/ini'),
  sql: () => import('highlight.js/lib/languages/sql'),
  graphql: () => import('highlight.js/lib/languages/graphql'),
  protobuf: () => import('highlight.js/lib/languages/protobuf'),
  markdown: () => import('highlight.js/lib/languages/markdown'),
};
// Languages that another grammar covers (JSX and TSX are part of the script grammars, the
// component formats are markup).
const SERVED_BY: Record<string, string> = { jsx: 'javascript', tsx: 'typescript', html: 'xml', svelte: 'xml', vue: 'xml', toml: 'ini' };

let highlighter: Promise<HLJSApi> | null = null;
const loaded = new Map<string, Promise<boolean>>();

function createHighlighter(): Promise<HLJSApi> {
  highlighter ??= Promise.all([import('highlight.js/lib/core'), import('highlight.js/styles/github-dark.css')]).then(([core]) => core.default);
  return highlighter;
}

async function loadLanguage(hljs: HLJSApi, name: string): Promise<boolean> {
  let pending = loaded.get(name);
  if (!pending) {
    const grammar = GRAMMARS[name];
    pending = grammar
      ? grammar().then(
          (module) => (hljs.registerLanguage(name, module.default), true),
          (error) => (console.warn(`Failed to load the ${name} grammar:`, error), false),
        )
      : Promise.resolve(false);
    loaded.set(name, pending);
  }
  return pending;
}

// The code as coloured HTML, or null when the language has no grammar or highlighting failed.
export async function highlightCode(code: string, language: string): Promise<string | null> {
  try {
    const hljs = await createHighlighter();
    const grammar = SERVED_BY[language] ?? language;
    if (!(await loadLanguage(hljs, grammar))) return null;
    const html = hljs.highlight(code, { language: grammar, ignoreIllegals: true }).value;
    return html || null;
  } catch (error) {
    console.warn('Failed to highlight code:', error);
    return null;
  }
}
