// Subsequence matching shared by the command palette and the shortcuts overlay: a score that
// rewards runs and word starts, and the split of a text into matched and unmatched runs.

export interface HighlightSegment {
  text: string;
  highlight: boolean;
}

const isWordStart = (text: string, at: number) => at === 0 || ' -/'.includes(text[at - 1]);

export function fuzzyScore(query: string, text: string): number | null {
  const q = query.toLowerCase();
  const t = text.toLowerCase();
  if (q.length === 0) return 0;
  let score = 0;
  let next = 0;
  let previous = -1;
  for (let at = 0; at < t.length && next < q.length; at++) {
    if (t[at] !== q[next]) continue;
    score += 1;
    if (previous === at - 1) score += 2;
    if (isWordStart(t, at)) score += 3;
    if (next === 0 && at === 0) score += 5;
    previous = at;
    next++;
  }
  return next === q.length ? score : null;
}

export function highlightMatches(query: string, text: string): HighlightSegment[] {
  if (query.length === 0) return [{ text, highlight: false }];
  const q = query.toLowerCase();
  const t = text.toLowerCase();
  const taken: boolean[] = new Array(text.length).fill(false);
  let next = 0;
  for (let at = 0; at < t.length && next < q.length; at++) {
    if (t[at] === q[next]) {
      taken[at] = true;
      next++;
    }
  }
  if (next < q.length) return [{ text, highlight: false }];
  const segments: HighlightSegment[] = [];
  for (let at = 0; at < text.length; at++) {
    const last = segments[segments.length - 1];
    if (last && last.highlight === taken[at]) last.text += text[at];
    else segments.push({ text: text[at], highlight: taken[at] });
  }
  return segments;
}
