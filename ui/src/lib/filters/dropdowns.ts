// The filter bar's dropdowns: their ids in registration order, the class of the element that
// wraps each trigger and panel, and how a click or Escape closes them.

export const DROPDOWN_IDS = ['source', 'date', 'view', 'density', 'path', 'sort', 'tags', 'color-labels'] as const;
export type DropdownId = (typeof DROPDOWN_IDS)[number];
export type OpenDropdowns = Record<DropdownId, boolean>;

const SPECIAL_CLASSES: Partial<Record<DropdownId, string>> = {
  tags: 'tag-filter-dropdown',
  'color-labels': 'color-label-filter-dropdown',
};
export const dropdownClass = (id: DropdownId) => SPECIAL_CLASSES[id] ?? `${id}-dropdown`;

export const allClosed = (): OpenDropdowns =>
  Object.fromEntries(DROPDOWN_IDS.map((id) => [id, false])) as OpenDropdowns;

// Closes every open dropdown whose wrapper does not hold the click's target.
export function closeOutside(open: OpenDropdowns, holdsTarget: (className: string) => boolean): OpenDropdowns {
  const next = { ...open };
  for (const id of DROPDOWN_IDS) if (next[id] && !holdsTarget(dropdownClass(id))) next[id] = false;
  return next;
}

// Escape closes them all; the trigger of the last one closed (in registration order) takes the focus.
export function closeAll(open: OpenDropdowns): { open: OpenDropdowns; lastClosed: DropdownId | null } {
  const lastClosed = [...DROPDOWN_IDS].reverse().find((id) => open[id]) ?? null;
  return { open: allClosed(), lastClosed };
}
