// Markdown as HTML for the preview pane: CommonMark with the GitHub extensions (tables,
// strike-through, autolinks, task lists, footnotes). Raw HTML in the text is recognised and
// dropped, links keep only web and mail addresses, and every heading gets an id from its text.
import MarkdownIt from 'markdown-it';
import footnote from 'markdown-it-footnote';

type Markdown = InstanceType<typeof MarkdownIt>;
type Token = ReturnType<Markdown['parse']>[number];

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const SAFE_SCHEME = /^(https?|mailto):/i;

// Addresses without a scheme (anchors, relative paths) cannot run anything; of those with one,
// only web and mail addresses are kept.
export function isSafeLink(url: string): boolean {
  const trimmed = url.trim();
  return !SCHEME.test(trimmed) || SAFE_SCHEME.test(trimmed);
}

// Lower-cased, punctuation removed, spaces turned into "-"; a repeated id gets "-1", "-2" ...
export function headingSlugger(): (text: string) => string {
  const occurrences = new Map<string, number>();
  return (text) => {
    const base = text.toLowerCase().replace(/[^\p{L}\p{M}\p{N}\p{Pc} -]/gu, '').replace(/ /g, '-');
    let id = base;
    while (occurrences.has(id)) {
      const count = occurrences.get(base)! + 1;
      occurrences.set(base, count);
      id = `${base}-${count}`;
    }
    occurrences.set(id, 0);
    return id;
  };
}

const inlineText = (token: Token | undefined) =>
  (token?.children ?? []).filter((t) => t.type === 'text' || t.type === 'code_inline').map((t) => t.content).join('');

const headingIds = (md: Markdown) => {
  md.core.ruler.push('heading_ids', (state) => {
    const slug = headingSlugger();
    state.tokens.forEach((token, i) => {
      if (token.type === 'heading_open' && !token.attrGet('id')) token.attrSet('id', slug(inlineText(state.tokens[i + 1])));
    });
  });
};

const TASK = /^\[([ xX])\][ \t]/;

const taskLists = (md: Markdown) => {
  md.core.ruler.push('task_lists', (state) => {
    const tokens = state.tokens;
    for (let i = 2; i < tokens.length; i++) {
      const inline = tokens[i];
      if (inline.type !== 'inline' || tokens[i - 1].type !== 'paragraph_open' || tokens[i - 2].type !== 'list_item_open') continue;
      const first = inline.children?.[0];
      const match = first?.type === 'text' ? TASK.exec(first.content) : null;
      if (!first || !match) continue;
      first.content = first.content.slice(match[0].length);
      const box = new state.Token('html_inline', '', 0);
      box.meta = { taskBox: true };
      box.content = `<input type="checkbox" disabled${match[1] === ' ' ? '' : ' checked'}> `;
      inline.children!.unshift(box);
      tokens[i - 2].attrJoin('class', 'task-list-item');
    }
  });
};

export function createMarkdownRenderer(): (text: string) => string {
  const md = new MarkdownIt({ html: true, linkify: true });
  md.validateLink = isSafeLink;
  md.use(footnote).use(headingIds).use(taskLists);
  // Raw HTML is parsed only so that it can be left out; the check boxes of task lists are ours.
  md.renderer.rules.html_block = () => '';
  md.renderer.rules.html_inline = (tokens, i) => (tokens[i].meta?.taskBox ? tokens[i].content : '');
  return (text) => md.render(text);
}
