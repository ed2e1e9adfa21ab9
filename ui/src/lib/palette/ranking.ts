// Ranks palette entries against the typed text and lays them out under category headers.
import { fuzzyScore } from '../fuzzy';
import type { EntryCategory, PaletteEntry } from './commands';

export const CATEGORY_HEADERS: Record<EntryCategory, string> = { scope: 'Scopes', source: 'Sources', command: 'Commands' };
const CATEGORY_ORDER: EntryCategory[] = ['scope', 'source', 'command'];

export type PaletteRow = { kind: 'header'; label: string } | { kind: 'entry'; entry: PaletteEntry; position: number };

export function rankEntries(entries: PaletteEntry[], query: string): PaletteEntry[] {
  return entries
    .map((entry, order) => ({ entry, order, score: fuzzyScore(query, entry.label) }))
    .filter((ranked): ranked is { entry: PaletteEntry; order: number; score: number } => ranked.score !== null)
    .sort(
      (a, b) =>
        CATEGORY_ORDER.indexOf(a.entry.category) - CATEGORY_ORDER.indexOf(b.entry.category) || b.score - a.score || a.order - b.order,
    )
    .map((ranked) => ranked.entry);
}

export function paletteRows(ranked: PaletteEntry[]): PaletteRow[] {
  const rows: PaletteRow[] = [];
  let category: EntryCategory | null = null;
  ranked.forEach((entry, position) => {
    if (entry.category !== category) {
      category = entry.category;
      rows.push({ kind: 'header', label: CATEGORY_HEADERS[category] });
    }
    rows.push({ kind: 'entry', entry, position });
  });
  return rows;
}

export const wrapPosition = (position: number, step: number, count: number) => (count === 0 ? position : (position + step + count) % count);
