// The catalogue's tags: the loaded list, the list with file counts, creating, renaming (onto an
// existing name merges) and deleting, tags of files and the stored tag filter mode; a rename or
// a deletion raises `tagVersion` so views that show tags refresh.
import { writable } from 'svelte/store';
import { invoke } from '../bridge';
import { readPool } from './reads';
import type { Tag, TagWithCount, TagFilterMode } from '../bridgeTypes';
export type { Tag, TagWithCount, TagFilterMode };

export const tags = writable<Tag[]>([]);
export const isLoading = writable(false);
export const tagVersion = writable(0);
const changed = () => tagVersion.update((v) => v + 1);

export async function loadTags(): Promise<void> {
  isLoading.set(true);
  try {
    tags.set(await invoke('get_tags'));
  } catch (error) {
    console.error('Failed to load tags:', error);
  } finally {
    isLoading.set(false);
  }
}

export async function loadTagsWithCounts(): Promise<TagWithCount[]> {
  try {
    return await invoke('get_tags_with_counts');
  } catch (error) {
    console.error('Failed to load tags with counts:', error);
    return [];
  }
}

// Runs a change, logs and passes on its failure.
async function change<T>(label: string, body: () => Promise<T>): Promise<T> {
  try {
    return await body();
  } catch (error) {
    console.error(`Failed to ${label}:`, error);
    throw error;
  }
}

export const createTag = (name: string) =>
  change('create tag', async () => {
    const tag = await invoke('create_tag', { name });
    await loadTags();
    return tag;
  });

export const renameTag = (tagId: number, newName: string) =>
  change('rename tag', async () => {
    const reply = await invoke('rename_tag', { tagId, newName });
    await loadTags();
    changed();
    return reply;
  });

export const deleteTag = (tagId: number) =>
  change('delete tag', async () => {
    await invoke('delete_tag', { tagId });
    await loadTags();
    changed();
  });

export async function getFileTags(fileIds: number[]): Promise<Map<number, Tag[]>> {
  try {
    const reply = await readPool.run(() => invoke('get_file_tags', { fileIds }));
    return new Map(Object.entries(reply).map(([id, list]) => [Number(id), list]));
  } catch (error) {
    console.error('Failed to get file tags:', error);
    return new Map();
  }
}

export const applyTags = (fileIds: number[], tagIds: number[]) =>
  change('apply tags', () => invoke('apply_tags', { fileIds, tagIds }));
export const removeTags = (fileIds: number[], tagIds: number[]) =>
  change('remove tags', () => invoke('remove_tags', { fileIds, tagIds }));

export async function getTagFilterMode(): Promise<TagFilterMode> {
  try {
    return (await invoke('get_tag_filter_mode')) === 'and' ? 'and' : 'or';
  } catch {
    return 'or';
  }
}

export async function setTagFilterMode(mode: TagFilterMode): Promise<void> {
  try {
    await invoke('set_tag_filter_mode', { mode });
  } catch (error) {
    console.error('Failed to set tag filter mode:', error);
  }
}
