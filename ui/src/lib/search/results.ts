// What the search results view derives from the content search: the results narrowed by the
// tab's filters, the count text, and which row stays selected when the list changes.
import type { ResultItem } from '../stores/contentSearch';
import type { FilterCriteria } from '../stores/types';

const DAY = 86400;

export function dateRangeBounds(filters: FilterCriteria, now: Date = new Date()): [number, number] | null {
  const range = filters.dateRange;
  if (!range) return null;
  const nowS = Math.floor(now.getTime() / 1000);
  const back = (days: number): [number, number] => [nowS - days * DAY, nowS];
  switch (range.preset) {
    case 'last7_days':
      return back(7);
    case 'last14_days':
      return back(14);
    case 'last30_days':
      return back(30);
    case 'last3_months':
      return back(90);
    case 'last6_months':
      return back(180);
    case 'last_year':
      return back(365);
    case 'this_month':
      return [Math.floor(new Date(now.getFullYear(), now.getMonth(), 1).getTime() / 1000), nowS];
    case 'last_month': {
      const start = new Date(now.getFullYear(), now.getMonth() - 1, 1);
      const end = new Date(now.getFullYear(), now.getMonth(), 0, 23, 59, 59);
      return [Math.floor(start.getTime() / 1000), Math.floor(end.getTime() / 1000)];
    }
    case 'custom_range':
      return [range.startDate ?? 0, range.endDate ?? nowS];
    default:
      return null;
  }
}

export function filterResults(results: ResultItem[], filters: FilterCriteria, now: Date = new Date()): ResultItem[] {
  const types = (filters.typeFilters ?? []).map((t) => t.toLowerCase());
  const bounds = dateRangeBounds(filters, now);
  const prefixes = filters.pathPrefixes ?? [];
  return results.filter(
    (r) =>
      (types.length === 0 || types.includes(r.type.toLowerCase())) &&
      (!bounds || (r.hit.modified_at >= bounds[0] && r.hit.modified_at <= bounds[1])) &&
      (prefixes.length === 0 || prefixes.some((p) => r.hit.path.startsWith(p))),
  );
}

export function resultCountText(filtered: number, total: number): string {
  if (filtered < total) return `${filtered} of ${total} ${total === 1 ? 'result' : 'results'}`;
  return `${filtered} ${filtered === 1 ? 'result' : 'results'}`;
}

// The selected index after the filtered list changed from `previous` to `next`.
export function keepSelection(previous: ResultItem[] | null, next: ResultItem[], selected: number): number {
  if (next.length === 0 || (previous !== null && next.length < previous.length)) return 0;
  if (previous !== null && previous.length > 0 && next.length > previous.length) {
    const path = previous[selected]?.hit.path;
    const at = path === undefined ? -1 : next.findIndex((r) => r.hit.path === path);
    return at >= 0 ? at : selected;
  }
  return 0;
}

const DENSITY_HEIGHT = { compact: 40, comfortable: 56, spacious: 72 } as const;
export const resultRowHeight = (density: keyof typeof DENSITY_HEIGHT, fontScale: number) =>
  Math.round(DENSITY_HEIGHT[density] * fontScale) + 1;

// Splits a name at the first case-insensitive occurrence of the whole query.
export function markQuery(name: string, query: string): { before: string; match: string; after: string } | null {
  if (query === '') return null;
  const at = name.toLowerCase().indexOf(query.toLowerCase());
  if (at < 0) return null;
  return { before: name.slice(0, at), match: name.slice(at, at + query.length), after: name.slice(at + query.length) };
}

export function resultDetailText(row: ResultItem): string {
  if (row.hit.match_type !== 'Content') return row.breadcrumb;
  return `${row.breadcrumb} · content match${row.hit.snippet ? ` — ${row.hit.snippet}` : ''}`;
}

export const searchedAcrossText = (sourceCount: number, scopeName?: string) =>
  scopeName ? `Searched within '${scopeName}'` : `Searched across ${sourceCount} ${sourceCount === 1 ? 'source' : 'sources'}`;
