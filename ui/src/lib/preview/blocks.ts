// What the document, presentation, spreadsheet, PDF and archive previews draw from a reply:
// count lines, list markers and numbering.
import type { DocumentParagraph } from '../stores/preview';

export const plural = (n: number, word: string) => `${n.toLocaleString()} ${word}${n === 1 ? '' : 's'}`;

// "Showing 10 of 25 pages" past the limit, else "3 pages".
export function countLine(shown: number, total: number, truncated: boolean, word: string): string {
  return truncated ? `Showing ${shown.toLocaleString()} of ${total.toLocaleString()} ${word}s` : plural(total, word);
}

export type DocumentBlock =
  | { kind: 'heading'; level: 1 | 2 | 3 | 4 | 5 | 6; paragraph: DocumentParagraph }
  | { kind: 'item'; indent: number; marker: string; paragraph: DocumentParagraph }
  | { kind: 'paragraph'; paragraph: DocumentParagraph };

const BULLETS = ['•', '◦', '▪'];

// Ordered items count per level: an item restarts at 1 unless the paragraph before it is an
// ordered item of the same level; unordered items keep the counters, any other paragraph clears
// them.
export function documentBlocks(paragraphs: DocumentParagraph[]): DocumentBlock[] {
  const counters = new Map<number, number>();
  let previous: DocumentParagraph | null = null;
  return paragraphs.map((paragraph): DocumentBlock => {
    const { type, level, ordered } = paragraph.style;
    const before = previous;
    previous = paragraph;
    if (type === 'heading') {
      counters.clear();
      return { kind: 'heading', level: Math.min(6, Math.max(1, level)) as 1 | 2 | 3 | 4 | 5 | 6, paragraph };
    }
    if (type !== 'listItem') {
      counters.clear();
      return { kind: 'paragraph', paragraph };
    }
    const indent = Math.max(0, level) * 24;
    if (!ordered) return { kind: 'item', indent, marker: BULLETS[Math.min(Math.max(0, level), 2)], paragraph };
    const continues = before?.style.type === 'listItem' && before.style.ordered && before.style.level === level;
    const number = continues ? (counters.get(level) ?? 0) + 1 : 1;
    counters.set(level, number);
    return { kind: 'item', indent, marker: `${number}.`, paragraph };
  });
}

const SLIDE_BULLETS = ['•', '◦', '▪'];
export const slideMarker = (level: number) => SLIDE_BULLETS[level] ?? '–';

// The last part of a path split at "/" or "\".
export const lastPart = (path: string) => path.split(/[\\/]/).pop() ?? path;
