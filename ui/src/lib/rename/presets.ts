// Saved rule lists, stored by the core as one JSON text.
import { invoke } from '../bridge';
import type { RuleEntry } from './rules';

export interface RenamePreset {
  id: string;
  name: string;
  rules: RuleEntry[];
  createdAt: number;
}

export async function loadPresets(): Promise<RenamePreset[]> {
  try {
    const parsed: unknown = JSON.parse(await invoke('get_rename_presets'));
    return Array.isArray(parsed) ? (parsed as RenamePreset[]) : [];
  } catch {
    return [];
  }
}

export async function savePresets(presets: RenamePreset[]): Promise<void> {
  await invoke('save_rename_presets', { presets: JSON.stringify(presets) });
}
