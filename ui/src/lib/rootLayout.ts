// The texts of the root layout: the database-work banner and the notices of reclaim results.
import { formatSize } from './format';

export interface ActiveMigration {
  phase: string;
  elapsedMs: number;
  estimatedRows: number;
  processedRows: number | null;
}

export function elapsedText(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  if (seconds < 60) return `${seconds}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
  return `${Math.floor(seconds / 3600)}h ${Math.floor((seconds % 3600) / 60)}m`;
}

export function migrationCountText(m: ActiveMigration): string | null {
  if (m.estimatedRows <= 0) return null;
  const n = (value: number) => value.toLocaleString();
  if (m.processedRows === null) return `(${n(m.estimatedRows)} files)`;
  const percent = Math.min(100, Math.round((m.processedRows / m.estimatedRows) * 100));
  return `(${n(m.processedRows)} of ~${n(m.estimatedRows)} files, ${percent}%)`;
}

interface Reclaim {
  bytesReclaimed?: number | null;
  filesDeleted?: number;
  skipReason: string | null;
  neededBytes: number | null;
  availableBytes: number | null;
}

type Notice = { type: 'info' | 'success' | 'error'; message: string } | null;

const needed = (r: Reclaim) => (r.neededBytes === null || r.neededBytes === undefined ? 'more' : formatSize(r.neededBytes));
const available = (r: Reclaim) => (r.availableBytes === null || r.availableBytes === undefined ? 'less' : formatSize(r.availableBytes));

export function compactionNotice(r: Reclaim): Notice {
  switch (r.skipReason) {
    case 'error':
      return { type: 'error', message: "Couldn't compact the database (an error occurred)." };
    case 'insufficient_disk':
      return { type: 'info', message: `Couldn't compact the database — needs ~${needed(r)} free (have ${available(r)}). Free up disk space and try again.` };
    case 'not_worthwhile':
      return { type: 'info', message: 'Database is already compact — nothing significant to reclaim.' };
    default:
      return {
        type: 'success',
        message: (r.bytesReclaimed ?? 0) > 0 ? `Compacted the database and reclaimed ${formatSize(r.bytesReclaimed!)}.` : 'Compacted the database.',
      };
  }
}

export function removalNotice(r: Reclaim): Notice {
  switch (r.skipReason) {
    case 'error':
      return {
        type: 'error',
        message: (r.filesDeleted ?? 0) === 0 ? "Couldn't remove the source." : "Removed the source, but couldn't reclaim disk space (an error occurred).",
      };
    case 'insufficient_disk':
      return { type: 'info', message: `Removed the source. Couldn't reclaim disk space now — needs ~${needed(r)} free (have ${available(r)}); it will be reused over time.` };
    case 'live_data_too_large':
      return { type: 'info', message: 'Removed the source. Freed space will be reused over time — to reclaim it now, use Compact database in Settings.' };
    default:
      return null;
  }
}

const VERBS: Record<string, string> = { copy: 'Copying', move: 'Moving', delete: 'Deleting', rename: 'Renaming' };
export const cardTitle = (action: string, total: number) => `${VERBS[action] ?? action} ${total} ${total === 1 ? 'file' : 'files'}`;
