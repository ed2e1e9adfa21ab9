// What ticking a tag or clicking a label chip makes of the active filter: null clears it.
import type { ColorLabel } from '../stores/colorLabels';
import type { FilterCriteria } from '../stores/types';

type TagFilter = NonNullable<FilterCriteria['tagFilter']>;
type LabelFilter = NonNullable<FilterCriteria['colorLabelFilter']>;

export function toggledTagFilter(current: TagFilter | undefined, tagId: number, mode: TagFilter['mode']): TagFilter | null {
  const ids = current?.tagIds ?? [];
  const next = ids.includes(tagId) ? ids.filter((id) => id !== tagId) : [...ids, tagId];
  return next.length === 0 ? null : { tagIds: next, mode };
}

export function toggledLabel(current: LabelFilter | undefined, labelId: number): LabelFilter | null {
  let next: number[];
  if (current?.kind === 'specific' && current.labelIds.includes(labelId)) next = current.labelIds.filter((id) => id !== labelId);
  else if (current?.kind === 'any' || current?.kind === 'none') next = [labelId];
  else next = [...(current?.kind === 'specific' ? current.labelIds : []), labelId];
  return next.length === 0 ? null : { kind: 'specific', labelIds: next };
}

export const toggledKind = (current: LabelFilter | undefined, kind: 'any' | 'none'): LabelFilter | null =>
  current?.kind === kind ? null : { kind };

export const isLabelFilterSet = (filter: LabelFilter | undefined) =>
  filter !== undefined && (filter.kind !== 'specific' || filter.labelIds.length > 0);

export function labelTrigger(filter: LabelFilter | undefined, labels: ColorLabel[]): { text: string; dot: ColorLabel | null } {
  if (filter?.kind === 'any') return { text: 'Any label', dot: null };
  if (filter?.kind === 'none') return { text: 'Unlabeled', dot: null };
  const ids = filter?.kind === 'specific' ? filter.labelIds : [];
  if (ids.length === 0) return { text: 'Label', dot: null };
  if (ids.length === 1) {
    const label = labels.find((l) => l.id === ids[0]) ?? null;
    return { text: label?.name ?? 'Label', dot: label };
  }
  return { text: `${ids.length} labels`, dot: null };
}
