import { describe, expect, it, vi } from 'vitest';
import { countLine, documentBlocks } from '../../src/lib/preview/blocks';
import { highlightCode } from '../../src/lib/preview/highlight';
import { createMarkdownRenderer, isSafeLink } from '../../src/lib/preview/markdown';
import type { DocumentParagraph } from '../../src/lib/stores/preview';

const render = createMarkdownRenderer();

describe('markdown', () => {
  it('leaves out raw HTML and scripts', () => {
    const html = render('# Title\n\n<script>alert(1)</script>\n\nText <img src=x onerror="alert(2)"> and <b>bold</b>.\n');
    expect(html).not.toMatch(/<script|<img|onerror|<b>/);
    expect(html).toContain('<h1 id="title">Title</h1>');
    expect(html).toContain('Text  and bold.');
  });

  it('keeps web and mail links only', () => {
    const html = render('[a](javascript:alert(1)) [b](JAVASCRIPT:x) [c](data:text/html,x) [d](https://example.org) [e](mailto:a@b.c) [f](#intro) [g](vbscript:x)');
    expect(html.match(/<a /g)).toHaveLength(3);
    expect(html).toContain('href="https://example.org"');
    expect(html).toContain('href="mailto:a@b.c"');
    expect(html).toContain('href="#intro"');
    expect(['java\tscript:x', ' javascript:x', 'file:///etc/passwd'].map(isSafeLink)).toEqual([true, false, false]);
  });

  it('gives headings ids from their text, numbering repeats', () => {
    const html = render('# Intro\n\n## Intro\n\n### What\'s New?\n\n## Intro');
    expect([...html.matchAll(/id="([^"]*)"/g)].map((m) => m[1])).toEqual(['intro', 'intro-1', 'whats-new', 'intro-2']);
  });

  it('renders the GitHub extensions', () => {
    const html = render('| a | b |\n|---|---|\n| 1 | 2 |\n\n~~old~~ https://example.org\n\n- [x] done\n- [ ] open\n\nNote[^1]\n\n[^1]: The note.');
    expect(html).toContain('<table>');
    expect(html).toContain('<s>old</s>');
    expect(html).toContain('<a href="https://example.org">');
    expect(html).toContain('<li class="task-list-item"><input type="checkbox" disabled checked> done</li>');
    expect(html).toContain('<input type="checkbox" disabled> open');
    expect(html).toContain('The note.');
  });
});

describe('code highlighting', () => {
  it('colours a known language and leaves others without colours', async () => {
    const html = await highlightCode('const x = 1; // <b>', 'typescript');
    expect(html).toContain('<span class="hljs-keyword">const</span>');
    expect(html).toContain('&lt;b&gt;');
    expect(await highlightCode('a,b', 'csv')).toBeNull();
    expect(await highlightCode('<div/>', 'svelte')).toContain('hljs-tag');
  });

  it('gives no colours when the grammar fails to load', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await highlightCode('x', 'no-such-language')).toBeNull();
  });
});

const para = (type: string, level = 0, ordered = false): DocumentParagraph => ({ style: { type, level, ordered }, runs: [{ text: type, formatting: { bold: false, italic: false, underline: false } }] });
const markers = (paragraphs: DocumentParagraph[]) => documentBlocks(paragraphs).map((b) => (b.kind === 'item' ? b.marker : b.kind === 'heading' ? `h${b.level}` : 'p'));

describe('document blocks', () => {
  it('numbers ordered items per level and restarts after anything else', () => {
    const li = (level: number, ordered = true) => para('listItem', level, ordered);
    expect(markers([li(0), li(0), li(1), li(0)])).toEqual(['1.', '2.', '1.', '1.']);
    expect(markers([li(0), para('paragraph'), li(0), li(0)])).toEqual(['1.', 'p', '1.', '2.']);
    expect(markers([li(0, false), li(1, false), li(2, false), li(5, false)])).toEqual(['•', '◦', '▪', '▪']);
  });

  it('clamps heading levels and indents items by level', () => {
    expect(markers([para('heading', 0), para('heading', 9)])).toEqual(['h1', 'h6']);
    const [item] = documentBlocks([para('listItem', 2)]);
    expect(item).toMatchObject({ kind: 'item', indent: 48 });
  });

  it.each([
    [1, 1, false, '1 page'],
    [10, 10, false, '10 pages'],
    [10, 25, true, 'Showing 10 of 25 pages'],
  ])('counts %i of %i', (shown, total, truncated, text) => {
    expect(countLine(shown, total, truncated, 'page')).toBe(text);
  });
});
