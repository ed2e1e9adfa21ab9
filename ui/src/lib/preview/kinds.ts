// File kinds of the preview pane by extension and name, the highlighter language of code
// files, and the negative ids of search hits that have no catalogue id.

export type PreviewCategory = 'image' | 'text' | 'pdf' | 'spreadsheet' | 'document' | 'presentation' | 'archive' | 'unsupported';

const KINDS: [PreviewCategory, string][] = [
  ['image', 'jpg jpeg png gif svg webp bmp ico tiff tif avif'],
  [
    'text',
    'txt md csv json xml yaml yml toml ini cfg conf log js jsx ts tsx mjs cjs svelte vue py rb rs go java kt kts c cpp h hpp cs swift scala sh bash zsh fish ps1 bat cmd html htm css scss sass less sql graphql gql proto',
  ],
  ['pdf', 'pdf'],
  ['spreadsheet', 'xlsx xlsm xls xlsb ods'],
  ['document', 'docx'],
  ['presentation', 'pptx'],
  ['archive', 'zip 7z tar tgz tbz2 txz'],
];
const BY_EXTENSION = new Map(KINDS.flatMap(([kind, list]) => list.split(' ').map((ext) => [ext, kind] as const)));
const TEXT_NAMES = new Set(['makefile', 'dockerfile', 'vagrantfile', 'gemfile', 'rakefile', '.gitignore', '.env.example', '.editorconfig']);

export function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : null;
}

export function fileCategory(name: string): PreviewCategory {
  const ext = extensionOf(name);
  const kind = ext === null ? undefined : BY_EXTENSION.get(ext);
  if (kind) return kind;
  const lower = name.toLowerCase();
  if (lower.endsWith('.tar.gz') || lower.endsWith('.tar.bz2') || lower.endsWith('.tar.xz')) return 'archive';
  if (TEXT_NAMES.has(lower)) return 'text';
  return 'unsupported';
}

const LANGUAGES: Record<string, string> = {
  js: 'javascript', mjs: 'javascript', cjs: 'javascript', jsx: 'jsx', ts: 'typescript', tsx: 'tsx', py: 'python', rb: 'ruby',
  rs: 'rust', go: 'go', java: 'java', kt: 'kotlin', kts: 'kotlin', c: 'c', h: 'c', cpp: 'cpp', hpp: 'cpp', cs: 'csharp',
  swift: 'swift', scala: 'scala', sh: 'bash', bash: 'bash', zsh: 'bash', fish: 'fish', ps1: 'powershell', bat: 'batch',
  cmd: 'batch', html: 'html', htm: 'html', css: 'css', scss: 'scss', sass: 'sass', less: 'less', json: 'json', xml: 'xml',
  yaml: 'yaml', yml: 'yaml', toml: 'toml', ini: 'ini', sql: 'sql', graphql: 'graphql', gql: 'graphql', proto: 'protobuf',
  md: 'markdown', csv: 'csv', svelte: 'svelte', vue: 'vue',
};

export const codeLanguage = (extension: string | null) => (extension ? (LANGUAGES[extension.toLowerCase()] ?? null) : null);

export function searchHitId(path: string): number {
  let h = 0;
  for (let i = 0; i < path.length; i++) h = (Math.imul(h, 31) + path.charCodeAt(i)) | 0;
  return h > 0 ? -h : h === 0 ? -1 : h;
}

export interface MultiSelectionSummary {
  count: number;
  totalSize: number;
  typeBreakdown: Map<string, number>;
}

export function summarise(rows: { type?: string | null; sizeBytes?: number | null }[]): MultiSelectionSummary {
  const typeBreakdown = new Map<string, number>();
  let totalSize = 0;
  for (const row of rows) {
    totalSize += row.sizeBytes ?? 0;
    const type = row.type || 'Unknown';
    typeBreakdown.set(type, (typeBreakdown.get(type) ?? 0) + 1);
  }
  return { count: rows.length, totalSize, typeBreakdown };
}

export function previewErrorText(message: string): string | null {
  if (message.includes('not found') || message.includes('No such file')) return 'File no longer accessible';
  if (message.includes('Permission denied') || message.includes('permission')) return 'Permission denied';
  if (message.includes('timed out')) return 'Download timed out';
  if (message.includes('Aborted')) return null;
  return message;
}
