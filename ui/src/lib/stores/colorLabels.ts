// The colour labels, their changes, and their assignment to files.
import { get, writable } from 'svelte/store';
import { invoke } from '../bridge';
import { readPool } from './reads';
import type { ColorLabel, ColorLabelWithCount, ColorKey } from '../bridgeTypes';
export type { ColorLabel, ColorLabelWithCount, ColorKey };

export const labels = writable<ColorLabel[]>([]);
export const isLoading = writable(false);
export const version = writable(0);

export const sortLabels = (list: ColorLabel[]) => [...list].sort((a, b) => a.sortOrder - b.sortOrder || a.id - b.id);
const changed = () => version.update((v) => v + 1);

export async function loadLabels(): Promise<void> {
  isLoading.set(true);
  try {
    labels.set(sortLabels(await invoke('get_color_labels')));
  } catch (error) {
    console.error('Failed to load color labels:', error);
  } finally {
    isLoading.set(false);
  }
}

export async function loadLabelsWithCounts(): Promise<ColorLabelWithCount[]> {
  try {
    return await invoke('get_color_labels_with_counts');
  } catch {
    return [];
  }
}

export async function getFileColorLabels(fileIds: number[]): Promise<Map<number, ColorLabel>> {
  if (fileIds.length === 0) return new Map();
  try {
    const reply = await readPool.run(() => invoke('get_file_color_labels', { fileIds }));
    return new Map(Object.entries(reply).map(([id, label]) => [Number(id), label]));
  } catch {
    return new Map();
  }
}

export async function getFileCount(labelId: number): Promise<number> {
  try {
    return await invoke('get_color_label_file_count', { labelId });
  } catch {
    return 0;
  }
}

export async function assignLabel(fileIds: number[], labelId: number): Promise<void> {
  if (fileIds.length === 0) return;
  await invoke('set_file_color_label', { fileIds, labelId });
  changed();
}

export async function clearLabel(fileIds: number[]): Promise<void> {
  if (fileIds.length === 0) return;
  await invoke('clear_file_color_label', { fileIds });
  changed();
}

export function isLabelOnAllSelected(fileLabels: Map<number, ColorLabel>, fileIds: number[], labelId: number): boolean {
  return fileIds.length > 0 && fileIds.every((id) => fileLabels.get(id)?.id === labelId);
}

export async function createLabel(name: string, colorKey: ColorKey): Promise<ColorLabel> {
  const label = await invoke('create_color_label', { name, colorKey });
  labels.update((list) => sortLabels([...list, label]));
  changed();
  return label;
}

const replace = (label: ColorLabel) => labels.update((list) => sortLabels(list.map((l) => (l.id === label.id ? label : l))));

export async function renameLabel(id: number, newName: string): Promise<{ label: ColorLabel }> {
  const reply = await invoke('rename_color_label', { labelId: id, newName });
  replace(reply.label);
  changed();
  return reply;
}

export async function recolorLabel(id: number, colorKey: ColorKey): Promise<ColorLabel> {
  const label = await invoke('recolor_color_label', { labelId: id, colorKey });
  replace(label);
  changed();
  return label;
}

export async function reorderLabels(orderedIds: number[]): Promise<ColorLabel[]> {
  const reply = sortLabels(await invoke('reorder_color_labels', { orderedIds }));
  labels.set(reply);
  changed();
  return reply;
}

export async function deleteLabel(id: number): Promise<void> {
  await invoke('delete_color_label', { labelId: id });
  labels.update((list) => list.filter((l) => l.id !== id));
  changed();
}

// "color-labels-changed": any label or assignment changed, here or elsewhere (another window,
// an AI assistant): the views re-read the labels they show, and the list follows renames,
// colours, order and removals.
export function followLabelChange(change: { changeType: string }): void {
  if (change.changeType !== 'assignment') void loadLabels();
  changed();
}

export const labelExists = (id: number) => get(labels).some((l) => l.id === id);

export function getColorLabels() {
  return {
    get labels() {
      return get(labels);
    },
    loadLabels,
    assignLabel,
    clearLabel,
    createLabel,
    renameLabel,
    recolorLabel,
    reorderLabels,
    deleteLabel,
  };
}
