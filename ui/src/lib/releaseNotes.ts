// The release notes of every version, newest first, and the version arithmetic that finds the
// ones a user has not seen yet.
import { invoke } from './bridge';

export interface ReleaseNotesEntry {
  version: string;
  date: string;
  title: string;
  html: string;
}

export const releaseNotes: ReleaseNotesEntry[] = [
  {
    version: '1.8.2',
    date: '2026-11-07',
    title: 'Security Updates',
    html: `<h2>Security Updates</h2>
<p>The components Kendrivel is built on were brought up to date.</p>
<ul><li>Previewing a damaged or crafted <code>.xls</code> or <code>.xlsb</code> file can no longer crash the application.</li></ul>`,
  },
  {
    version: '1.8.1',
    date: '2026-09-19',
    title: 'Security Updates',
    html: `<h2>Security Updates</h2>
<ul>
<li>A newer PDF engine for previews and grid thumbnails closes a hole through which a crafted PDF could run code. On older macOS versions a PDF then shows <em>Failed to load PDF</em>.</li>
<li>Security fixes in the connections to OneDrive, Dropbox, S3 and WebDAV.</li>
</ul>`,
  },
  {
    version: '1.8.0',
    date: '2026-09-19',
    title: 'Ask Your AI Where It Is',
    html: `<h2>Ask Your AI Where It Is</h2>
<p>The new <strong>MCP server</strong> lets AI apps such as Claude Desktop search your index and open files for you. It is off by default: turn it on in Preferences → General.</p>
<h2>Also new</h2>
<ul>
<li>Amazon S3 buckets as network sources.</li>
<li>Faster WebDAV refresh.</li>
</ul>
<h2>Improvements</h2>
<ul>
<li>Folders can be dragged between local and cloud sources.</li>
<li>The menu's Cut, Copy and Paste act on files.</li>
<li>The file list scrolls sideways when its columns are wider than the window.</li>
<li>The grid sorts like the list.</li>
</ul>
<h2>Fixes</h2>
<ul>
<li>A source's top-level folder can no longer be moved or deleted by mistake.</li>
<li>Every name conflict is found before a copy or move writes anything.</li>
</ul>`,
  },
  {
    version: '1.7.1',
    date: '2026-07-26',
    title: 'Every Shortcut, One Keypress Away',
    html: `<h2>Every Shortcut, One Keypress Away</h2>
<ul>
<li>Press <kbd>?</kbd> for a searchable list of every command and its key.</li>
<li>The command palette moves to <kbd>Ctrl</kbd>+<kbd>K</kbd> (<kbd>Cmd</kbd>+<kbd>K</kbd> on macOS).</li>
<li>Opening the palette closes the shortcut list, Preferences and Help.</li>
<li>A correction about the preview-pane shortcut.</li>
</ul>`,
  },
  {
    version: '1.7.0',
    date: '2026-07-26',
    title: 'Share Files, and Find Your Way Back',
    html: `<h2>Share Files, and Find Your Way Back</h2>
<ul>
<li>Share a file through the system's share feature.</li>
<li>Back and Forward buttons that restore the scroll position, the selection and the view.</li>
<li>A single click on the <code>..</code> row goes up.</li>
<li>Plainer confirmations when removing things.</li>
<li>Source counts stay live, and refreshing reconciles in place.</li>
<li>Many smaller fixes.</li>
</ul>`,
  },
  {
    version: '1.6.0',
    date: '2026-07-21',
    title: 'A Better Start',
    html: `<h2>A Better Start</h2>
<ul>
<li>A three-step welcome and a six-step walkthrough for new users.</li>
<li>External drives are sources of their own, and a whole-disk source stops at volume boundaries.</li>
<li>The system drive as an advanced opt-in.</li>
<li>Native previews always on.</li>
<li>Clearer messages when sources overlap, and the <em>Common Workflows</em> help topic.</li>
</ul>`,
  },
  {
    version: '1.5.0',
    date: '2026-06-20',
    title: 'Previews for More File Types',
    html: `<h2>Previews for More File Types</h2>
<p>Thumbnails from the operating system's own preview handlers for the types Kendrivel does not render itself.</p>
<h2>Fixes</h2>
<ul>
<li>Dropbox subfolders.</li>
<li>Search with an extension filter.</li>
<li>Renames on cloud sources.</li>
<li>The command palette's highlight.</li>
</ul>`,
  },
  {
    version: '1.4.3',
    date: '2026-06-07',
    title: 'Reclaim Disk Space',
    html: `<h2>Reclaim Disk Space</h2>
<ul>
<li>Removing a source returns its disk space automatically, with a progress banner and a notice when it is done.</li>
<li><strong>Compact database</strong> in Preferences → General.</li>
</ul>`,
  },
  {
    version: '1.4.2',
    date: '2026-05-23',
    title: 'Menu Dialog Fix',
    html: `<h2>Menu Dialog Fix</h2>
<p>The About, Help and What's New menu items open at once, also on very large libraries.</p>`,
  },
  {
    version: '1.4.1',
    date: '2026-05-23',
    title: 'Large Source Performance Improvement',
    html: `<h2>Large Source Performance Improvement</h2>
<p>Indexing and navigation of very large sources are much faster: a 3 TB source of 97 million files was indexed in testing.</p>`,
  },
  {
    version: '1.4.0',
    date: '2026-05-17',
    title: 'Boolean Search',
    html: `<h2>Boolean Search</h2>
<ul>
<li><code>AND</code>, <code>OR</code>, <code>NOT</code>, parentheses and quoted phrases in the search box.</li>
<li>They are saved with scopes, and a malformed query is flagged as you type.</li>
<li>Separate <em>Bookmarks</em> and <em>Saved Scopes</em> sections in the sidebar.</li>
</ul>`,
  },
  {
    version: '1.3.1',
    date: '2026-04-18',
    title: 'Security patch',
    html: `<h2>Security patch</h2>
<p>Updates of the components Kendrivel is built on, with no visible change.</p>`,
  },
  {
    version: '1.3.0',
    date: '2026-04-17',
    title: 'Color Labels',
    html: `<h2>Color Labels</h2>
<ul>
<li>Named colour labels, one per file, applied from the context menu or with <kbd>Alt</kbd>+<kbd>1</kbd> to <kbd>Alt</kbd>+<kbd>9</kbd>.</li>
<li>Filter and sort by label.</li>
<li>Manage the labels in Preferences → Labels.</li>
</ul>`,
  },
  {
    version: '1.2.0',
    date: '2026-04-12',
    title: 'Batch Rename and more',
    html: `<h2>Batch Rename and more</h2>
<p>Rename many files at once with rules and a preview, from the context menu's <em>Rename…</em> or <kbd>F2</kbd>.</p>`,
  },
];

export type Version = [major: number, minor: number, patch: number];

export function parseVersion(text: string): Version | null {
  const parts = text.split('.');
  if (parts.length !== 3 || parts.some((part) => !/^\d+$/.test(part))) return null;
  return parts.map(Number) as Version;
}

export function compareVersions(a: Version, b: Version): number {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] - b[i];
  return 0;
}

export const findReleaseNotes = (version: string): ReleaseNotesEntry | undefined => releaseNotes.find((entry) => entry.version === version);

// Newest first, as the list is.
export function releaseNotesNewerThan(version: string, entries: ReleaseNotesEntry[] = releaseNotes): ReleaseNotesEntry[] {
  const seen = parseVersion(version);
  if (!seen) return [];
  return entries.filter((entry) => {
    const own = parseVersion(entry.version);
    return own !== null && compareVersions(own, seen) > 0;
  });
}

export const getAppVersion = (): Promise<string> => invoke('plugin:app|version');
