// The catalogue's tags: the list with file counts, renaming (onto an existing name merges) and
// deleting; every change raises `tagVersion` so views that show tags refresh.
import { writable } from 'svelte/store';
import { invoke } from '../bridge';

export interface Tag {
  id: number;
  name: string;
  createdAt?: number;
}
export interface TagWithCount extends Tag {
  fileCount: number;
}

export const tagVersion = writable(0);
const changed = () => tagVersion.update((v) => v + 1);

export async function loadTagsWithCounts(): Promise<TagWithCount[]> {
  try {
    return await invoke<TagWithCount[]>('get_tags_with_counts');
  } catch (error) {
    console.error('Failed to load tags:', error);
    return [];
  }
}

export async function renameTag(tagId: number, newName: string): Promise<{ tag: Tag; merged: boolean }> {
  const reply = await invoke<{ tag: Tag; merged: boolean }>('rename_tag', { tagId, newName });
  changed();
  return reply;
}

export async function deleteTag(tagId: number): Promise<void> {
  await invoke('delete_tag', { tagId });
  changed();
}
