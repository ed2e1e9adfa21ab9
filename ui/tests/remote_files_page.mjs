// Opening, revealing and previewing files of every kind of source in Debian's Chromium, against
// the real executable's test bridge, Apache's WebDAV ("NAS"), s3rver ("Bucket") and the OneDrive
// and Dropbox fakes that the test runs:
//   node tests/remote_files_page.mjs <origin> <token> <local folder> <dav data folder>
//        <control url> <desktop folder> <screenshot folder>
// The test's default application appends each path it is handed to <desktop folder>/opened.txt;
// the control server changes the OneDrive ("/onedrive") and S3 ("/s3") file to the posted text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { bridge, check, openByDoubleClick, openPage, run, until } from './harness.mjs';

const [origin, token, folder, davData, control, desktop, shots] = process.argv.slice(2);
if (!shots) throw new Error('usage: remote_files_page.mjs <origin> <token> <local folder> <dav data> <control> <desktop> <shots>');
const app = bridge(origin, token);
const { core } = app;
const record = path.join(desktop, 'opened.txt');
const opened = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);

// Synchronises a source and waits for the run to end.
async function synchronise(source) {
  const before = (await core('list_sources')).find((s) => s.id === source.id).lastSyncedAt ?? 0;
  await core('sync_source', { id: source.id });
  await until(async () => {
    const now = (await core('list_sources')).find((s) => s.id === source.id);
    return now.syncStatus === 'idle' && (now.lastSyncedAt ?? 0) > before;
  }, `${source.name} synchronised`, 60000);
}

await run(async (browser) => {
  const local = (await core('add_local_source', { path: folder, name: 'Desk' })).source;
  await until(async () => (await core('list_sources')).some((s) => s.id === local.id && s.fileCount >= 2), 'the folder indexed', 30000);
  const sources = await core('list_sources');
  const byName = (name) => sources.find((s) => s.name === name);
  const nas = byName('NAS');
  await synchronise(nas);
  await until(async () => (await core('list_sources')).find((s) => s.id === nas.id).fileCount >= 2, 'NAS catalogued', 30000);

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  page.setDefaultTimeout(15000);
  const row = (name) => page.locator('[data-testid=file-row]').filter({ has: page.locator(`[data-testid=file-name]:text-is("${name}")`) });
  const menuEntry = (text) => page.locator('.context-menu-container button.menu-entry', { hasText: text });
  const pane = page.getByTestId('preview-pane');

  // The source's root, then each folder of the way down by double-click, until `name` shows.
  // A source chosen again stays where it was: another one is chosen first.
  async function openFolder(source, folders, name) {
    await page.getByTestId('sidebar-source').filter({ hasText: source === 'Dropbox' ? 'Desk' : 'Dropbox' }).click();
    await page.getByTestId('sidebar-source').filter({ hasText: source }).click();
    const way = [...folders, name];
    await row(way[0]).waitFor();
    for (let i = 0; i < folders.length; i++) await openByDoubleClick(row(way[i]), row(way[i + 1]), `${source} › ${way[i]}`);
  }

  // Every kind of row: where it is, what it holds, and whether this disk holds it.
  const kinds = [
    { kind: 'local', source: 'Desk', folders: [], name: 'notes.txt', bytes: 'local notes', onDisk: true },
    { kind: 'WebDAV', source: 'NAS', folders: ['Previews'], name: 'notes what?.txt', bytes: 'webdav notes', onDisk: false },
    { kind: 'S3', source: 'Bucket', folders: [], name: 'notes.txt', bytes: 's3 notes', onDisk: false },
    { kind: 'OneDrive', source: 'OneDrive', folders: [], name: 'notes.txt', bytes: 'onedrive notes', onDisk: false },
    { kind: 'Dropbox', source: 'Dropbox', folders: [], name: 'notes.txt', bytes: 'dropbox notes', onDisk: false },
    { kind: 'local archive member', source: 'Desk', folders: ['bundle.zip'], name: 'top.txt', bytes: 'top of the local bundle', onDisk: true },
    { kind: 'WebDAV archive member', source: 'NAS', folders: ['bundle.zip'], name: 'top.txt', bytes: 'top of the webdav bundle', onDisk: false },
  ];
  const table = [];
  for (const c of kinds) {
    const offered = [];
    await check(`a ${c.kind} file opens with the bytes of its source, and is revealed only when on this disk`, async () => {
      await openFolder(c.source, c.folders, c.name);
      await row(c.name).click({ button: 'right' });
      await menuEntry('Open File').waitFor();
      const reveal = await menuEntry('Reveal in File Manager').count();
      await page.keyboard.press('Escape');
      assert.equal(reveal > 0, c.onDisk, 'Reveal in File Manager offered');
      offered.push(reveal > 0 ? 'reveal' : 'no reveal');
      const before = opened().length;
      await row(c.name).dblclick();
      await until(async () => opened().length > before, `${c.kind} file handed to its application`);
      const handed = opened().at(-1);
      assert.equal(fs.readFileSync(handed, 'utf8'), c.bytes, handed);
      assert.equal(await page.getByTestId('toast').filter({ hasText: /not found|no longer exists|failed/i }).count(), 0);
      offered.push('opens');
      if (c.kind === 'WebDAV') await page.screenshot({ path: path.join(shots, 'webdav-file-opened.png') });
    });
    table.push(`${c.kind}: ${offered.join(', ') || 'FAILED'}`);
  }

  await check('a member of a WebDAV archive is previewed inside the archive by its name', async () => {
    await page.getByTestId('toggle-preview').click();
    await openFolder('NAS', ['bundle.zip'], 'top.txt');
    await row('top.txt').click();
    await pane.getByTestId('file-inside').filter({ hasText: 'Inside: bundle.zip' }).waitFor();
  });

  // A file changed on its server and synchronised: the preview shows what the list shows.
  const stale = [
    { kind: 'WebDAV', source: 'NAS', folders: ['Previews'], name: 'notes what?.txt', first: 'webdav notes', change: (text) => fs.writeFileSync(path.join(davData, 'Previews', 'notes what?.txt'), text) },
    { kind: 'S3', source: 'Bucket', folders: [], name: 'notes.txt', first: 's3 notes', change: (text) => fetch(`${control}/s3`, { method: 'POST', body: text }) },
    { kind: 'OneDrive', source: 'OneDrive', folders: [], name: 'notes.txt', first: 'onedrive notes', change: (text) => fetch(`${control}/onedrive`, { method: 'POST', body: text }) },
  ];
  for (const c of stale) {
    await check(`a ${c.kind} file changed and synchronised is previewed with its new content`, async () => {
      const source = byName(c.source);
      await openFolder(c.source, c.folders, c.name);
      if (!(await pane.isVisible())) await page.getByTestId('toggle-preview').click();
      await row(c.name).click();
      await pane.getByText(c.first, { exact: true }).waitFor();
      const second = `${c.kind} notes, second draft with more words`;
      await c.change(second);
      await synchronise(source);
      await pane.getByText(second).waitFor({ timeout: 30000 });
      if (c.kind === 'WebDAV') await page.screenshot({ path: path.join(shots, 'webdav-file-previewed.png') });
    });
  }

  console.log(`# kind × action:\n${table.map((line) => `#   ${line}`).join('\n')}`);
  assert.deepEqual(errors, []);
});
