// Paths of the folder picker: their segments, the root's label, the path of a segment, and a
// subfolder joined to a path with the separator the path already uses.

const DRIVE = /^[A-Za-z]:/;

export function pathSegments(path: string): string[] {
  return path.split(DRIVE.test(path) ? /[\\/]/ : /\//).filter((s) => s !== '');
}

export function rootLabel(rootPath: string): string {
  if (rootPath === '') return 'Root';
  const segments = pathSegments(rootPath);
  return segments[segments.length - 1] ?? 'Root';
}

// The path of segment k, counted over the whole path.
export function segmentPath(path: string, k: number): string {
  const segments = pathSegments(path).slice(0, k + 1);
  return DRIVE.test(path) ? segments.join('\\') : `/${segments.join('/')}`;
}

// The segments below the root, each with its index over the whole path.
export function segmentsBelowRoot(path: string, rootPath: string): { name: string; index: number }[] {
  const skip = pathSegments(rootPath).length;
  return pathSegments(path)
    .map((name, index) => ({ name, index }))
    .slice(skip);
}

export function joinName(path: string, name: string): string {
  const separator = path.includes('\\') ? '\\' : '/';
  if (path.endsWith(separator) || path.endsWith('/')) return `${path}${name}`;
  return `${path}${separator}${name}`;
}
