// Colour-label names held by two or more labels, after trimming and lower-casing.
export function duplicateLabelIds(labels: { id: number; name: string }[]): Set<number> {
  const byName = new Map<string, number[]>();
  for (const label of labels) {
    const key = label.name.trim().toLowerCase();
    if (key === '') continue;
    byName.set(key, [...(byName.get(key) ?? []), label.id]);
  }
  return new Set([...byName.values()].filter((ids) => ids.length > 1).flat());
}

export function moveItem<T>(list: T[], from: number, to: number): T[] {
  if (from === to) return list;
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}
