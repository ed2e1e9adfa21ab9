// The address under which the web view loads a local file through the asset protocol; the core
// serves only files inside catalogued sources and its own folders.
export function assetUrl(path: string): string {
  return `asset://localhost${path.split('/').map(encodeURIComponent).join('/')}`;
}
