// What the update progress card shows: the step in words and the download's share in whole per
// cent (0: the bar is indeterminate).
import type { UpdateProgress, UpdateState } from '../../stores/updates';

export function progressPercent(progress: UpdateProgress | null): number {
  if (!progress) return 0;
  if (progress.contentLength && progress.contentLength > 0) {
    return Math.min(100, Math.round((progress.downloaded / progress.contentLength) * 100));
  }
  return progress.progress;
}

export function progressLabel(state: UpdateState, progress: UpdateProgress | null): string {
  if (state === 'installing') return 'Installing update...';
  if (state === 'downloading' || state === 'downloading_major') {
    if (progress?.phase === 'installing') return 'Installing update...';
    if (progress?.phase === 'complete') return 'Restarting...';
  }
  return 'Downloading update...';
}
