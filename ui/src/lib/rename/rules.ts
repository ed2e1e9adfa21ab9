// Batch rename rules and the preview of new names they give, with validation and the
// conflicts inside the batch.

export type Rule =
  | { type: 'findReplace'; find: string; replace: string; caseSensitive: boolean; matchWholeWord: boolean; applyToExtension: boolean }
  | { type: 'regex'; pattern: string; replacement: string; flags?: string; applyToExtension: boolean }
  | { type: 'numbering'; position: 'prefix' | 'suffix' | 'replace'; start: number; step: number; padding: number; separator: string }
  | { type: 'caseConversion'; caseType: 'lowercase' | 'uppercase' | 'titleCase' | 'sentenceCase'; target: 'name' | 'extension' | 'both' }
  | {
      type: 'insertRemove';
      operation: 'insert' | 'remove';
      text: string;
      position: 'start' | 'end' | 'atIndex' | 'beforeExtension';
      index?: number;
      count?: number;
    }
  | {
      type: 'dateInsert';
      dateSource: 'modified' | 'current';
      format: DateFormat;
      position: 'prefix' | 'suffix' | 'beforeExtension';
      separator: string;
    };

export type RuleType = Rule['type'];
export const DATE_FORMATS = ['YYYY-MM-DD', 'YYYYMMDD', 'DD-MM-YYYY', 'MM-DD-YYYY', 'YYYY_MM_DD'] as const;
export type DateFormat = (typeof DATE_FORMATS)[number];

export interface RuleEntry {
  id: string;
  rule: Rule;
  enabled: boolean;
}
export interface RenameFile {
  id: number;
  name: string;
  modifiedAt: number;
}
export interface PreviewEntry {
  fileId: number;
  originalName: string;
  newName: string;
  hasConflict: boolean;
  error: string | null;
}

export const RULE_TYPES: { type: RuleType; label: string }[] = [
  { type: 'findReplace', label: 'Find & Replace' },
  { type: 'regex', label: 'Regular Expression' },
  { type: 'numbering', label: 'Numbering' },
  { type: 'caseConversion', label: 'Change Case' },
  { type: 'insertRemove', label: 'Insert / Remove' },
  { type: 'dateInsert', label: 'Insert Date' },
];

export function defaultRule(type: RuleType): Rule {
  switch (type) {
    case 'findReplace':
      return { type, find: '', replace: '', caseSensitive: false, matchWholeWord: false, applyToExtension: false };
    case 'regex':
      return { type, pattern: '', replacement: '', flags: 'g', applyToExtension: false };
    case 'numbering':
      return { type, position: 'prefix', start: 1, step: 1, padding: 3, separator: ' - ' };
    case 'caseConversion':
      return { type, caseType: 'lowercase', target: 'name' };
    case 'insertRemove':
      return { type, operation: 'insert', text: '', position: 'start' };
    case 'dateInsert':
      return { type, dateSource: 'modified', format: 'YYYY-MM-DD', position: 'prefix', separator: ' - ' };
  }
}

export const newRuleId = (now = Date.now()) => `rule-${now}-${Math.random().toString(36).slice(2, 6).padEnd(4, '0')}`;

export function splitName(name: string): [string, string] {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [name.slice(0, dot), name.slice(dot + 1)] : [name, ''];
}

// The engine's message for a pattern it rejects, or null when it compiles.
export function regexError(pattern: string, flags: string): string | null {
  try {
    new RegExp(pattern, flags);
    return null;
  } catch (error) {
    return error instanceof Error && error.message ? error.message : 'Invalid regex';
  }
}

const escapeRegex = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function replaceBoth(name: string, ext: string, regex: RegExp, template: string, withExtension: boolean): [string, string] {
  const next = name.replace(regex, template);
  regex.lastIndex = 0;
  return [next, withExtension ? ext.replace(regex, template) : ext];
}

const titleCase = (text: string) => text.replace(/(^|[^A-Za-z0-9_])([A-Za-z0-9_])/g, (_, before: string, c: string) => before + c.toUpperCase());
const sentenceCase = (text: string) => text.charAt(0).toUpperCase() + text.slice(1).toLowerCase();
const CONVERSIONS = {
  lowercase: (t: string) => t.toLowerCase(),
  uppercase: (t: string) => t.toUpperCase(),
  titleCase,
  sentenceCase,
};

const two = (n: number) => String(n).padStart(2, '0');
export function formatDate(format: string, date: Date): string {
  return format
    .replace('YYYY', String(date.getFullYear()).padStart(4, '0'))
    .replace('YY', String(date.getFullYear() % 100).padStart(2, '0'))
    .replace('MM', two(date.getMonth() + 1))
    .replace('DD', two(date.getDate()))
    .replace('HH', two(date.getHours()))
    .replace('mm', two(date.getMinutes()))
    .replace('ss', two(date.getSeconds()));
}

export function applyRule(rule: Rule, name: string, ext: string, index: number, modifiedAt: number, now: Date = new Date()): [string, string] {
  switch (rule.type) {
    case 'findReplace': {
      if (rule.find === '') return [name, ext];
      const body = escapeRegex(rule.find);
      const regex = new RegExp(rule.matchWholeWord ? `\\b${body}\\b` : body, rule.caseSensitive ? 'g' : 'gi');
      return replaceBoth(name, ext, regex, rule.replace, rule.applyToExtension);
    }
    case 'regex': {
      if (rule.pattern === '') return [name, ext];
      const flags = rule.flags ?? 'g';
      if (regexError(rule.pattern, flags) !== null) return [name, ext];
      return replaceBoth(name, ext, new RegExp(rule.pattern, flags), rule.replacement, rule.applyToExtension);
    }
    case 'numbering': {
      const text = String(rule.start + index * rule.step).padStart(rule.padding, '0');
      if (rule.position === 'prefix') return [text + rule.separator + name, ext];
      if (rule.position === 'suffix') return [name + rule.separator + text, ext];
      return [text, ext];
    }
    case 'caseConversion': {
      const convert = CONVERSIONS[rule.caseType];
      return [rule.target === 'extension' ? name : convert(name), rule.target === 'name' ? ext : convert(ext)];
    }
    case 'insertRemove': {
      if (rule.operation === 'insert') {
        if (rule.position === 'start') return [rule.text + name, ext];
        if (rule.position === 'atIndex') {
          const k = Math.min(rule.index ?? 0, name.length);
          return [name.slice(0, k) + rule.text + name.slice(k), ext];
        }
        return [name + rule.text, ext];
      }
      if (rule.position === 'atIndex') {
        const k = rule.index ?? 0;
        const c = rule.count ?? rule.text.length;
        return [name.slice(0, k) + name.slice(k + c), ext];
      }
      if (rule.text === '') return [name, ext];
      if (rule.position === 'start') return [name.startsWith(rule.text) ? name.slice(rule.text.length) : name, ext];
      return [name.endsWith(rule.text) ? name.slice(0, name.length - rule.text.length) : name, ext];
    }
    case 'dateInsert': {
      const date = formatDate(rule.format, rule.dateSource === 'modified' ? new Date(modifiedAt * 1000) : now);
      return [rule.position === 'prefix' ? date + rule.separator + name : name + rule.separator + date, ext];
    }
  }
}

export function validateFilename(name: string): string | null {
  if (name.trim() === '') return 'Filename cannot be empty';
  if (/[/\\]/.test(name)) return 'Filename cannot contain path separators';
  if (name.includes('\0')) return 'Filename contains invalid characters';
  if (name.length > 255) return 'Filename too long (max 255 characters)';
  if (/[<>:"|?*]/.test(name)) return 'Filename contains reserved characters';
  return null;
}

export function previewRenames(files: RenameFile[], entries: RuleEntry[], now: Date = new Date()): PreviewEntry[] {
  const rules = entries.filter((e) => e.enabled).map((e) => e.rule);
  const preview = files.map((file, i) => {
    let [name, ext] = splitName(file.name);
    for (const rule of rules) [name, ext] = applyRule(rule, name, ext, i, file.modifiedAt, now);
    const newName = ext !== '' ? `${name}.${ext}` : name;
    return { fileId: file.id, originalName: file.name, newName, hasConflict: false, error: validateFilename(newName) };
  });
  const counts = new Map<string, number>();
  for (const entry of preview) counts.set(entry.newName.toLowerCase(), (counts.get(entry.newName.toLowerCase()) ?? 0) + 1);
  for (const entry of preview) entry.hasConflict = (counts.get(entry.newName.toLowerCase()) ?? 0) > 1;
  return preview;
}

export const renamesToApply = (preview: PreviewEntry[]) =>
  preview.filter((p) => p.newName !== p.originalName && !p.hasConflict && p.error === null).map((p) => ({ fileId: p.fileId, newName: p.newName }));

export const numericField = (text: string) => {
  const n = Number(text);
  return text.trim() !== '' && Number.isFinite(n) ? n : 0;
};
