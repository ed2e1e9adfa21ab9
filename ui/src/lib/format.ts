// Size and date texts shared by every view.

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
}

// Formatters are made once: making one per call is what makes long lists slow to draw. They are
// made on first use, not as the interface's scripts load: making the first one sets up the
// locale's date data, which takes long enough to hold up the window's first paint.
let formats: { time: Intl.DateTimeFormat; months: string[] } | null = null;
export function dateFormats(): { time: Intl.DateTimeFormat; months: string[] } {
  if (formats === null) {
    const monthFormat = new Intl.DateTimeFormat(undefined, { month: 'short' });
    formats = {
      time: new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' }),
      months: Array.from({ length: 12 }, (_, m) => monthFormat.format(new Date(2000, m, 15))),
    };
  }
  return formats;
}
const time = (d: Date) => dateFormats().time.format(d);
const month = (d: Date) => dateFormats().months[d.getMonth()];

function dayStart(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

export function formatDate(seconds: number, now: Date = new Date()): string {
  const d = new Date(seconds * 1000);
  const days = Math.round((dayStart(now) - dayStart(d)) / 86400000);
  if (days === 0) return `Today, ${time(d)}`;
  if (days === 1) return `Yesterday, ${time(d)}`;
  if (d.getFullYear() === now.getFullYear()) return `${month(d)} ${d.getDate()}, ${time(d)}`;
  return `${month(d)} ${d.getDate()}, ${d.getFullYear()}`;
}

function ago(n: number, unit: string): string {
  return `${n} ${unit}${n === 1 ? '' : 's'} ago`;
}

export function formatRelativeTime(seconds: number, now: Date = new Date()): string {
  const elapsed = Math.floor(now.getTime() / 1000 - seconds);
  if (elapsed < 60) return 'Just now';
  if (elapsed < 3600) return ago(Math.floor(elapsed / 60), 'minute');
  if (elapsed < 86400) return ago(Math.floor(elapsed / 3600), 'hour');
  const d = new Date(seconds * 1000);
  if (Math.round((dayStart(now) - dayStart(d)) / 86400000) === 1) return 'Yesterday';
  if (elapsed < 604800) return ago(Math.floor(elapsed / 86400), 'day');
  if (elapsed < 2592000) return ago(Math.floor(elapsed / 604800), 'week');
  return formatDate(seconds, now);
}

export function formatDateRange(start: number, end: number): string {
  const a = new Date(start * 1000);
  const b = new Date(end * 1000);
  if (a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth()) {
    return `${month(a)} ${a.getDate()} - ${b.getDate()}`;
  }
  if (a.getFullYear() === b.getFullYear()) return `${month(a)} ${a.getDate()} - ${month(b)} ${b.getDate()}`;
  return `${month(a)} ${a.getDate()}, ${a.getFullYear()} - ${month(b)} ${b.getDate()}, ${b.getFullYear()}`;
}

export function displayPath(record: { path: string; archivePath?: string | null }): string {
  return record.archivePath ? `${record.path} → ${record.archivePath}` : record.path;
}
