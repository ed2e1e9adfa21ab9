// Drives the preview pane in Debian's Chromium against the real executable's test bridge: a
// catalogued folder of files made by real writers, each previewed and checked by what is on
// screen, under a content-security policy that forbids eval:
//   node tests/preview_page.mjs <bridge origin> <token> <work folder>
// Screenshots go to screenshots/ in the current folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token, work] = process.argv.slice(2);
if (!origin || !token || !work) throw new Error('usage: preview_page.mjs <origin> <token> <work>');
const app = bridge(origin, token);
const { core } = app;

const folder = path.join(work, 'Previews');
execFileSync('/usr/bin/python3', [path.join(path.dirname(fileURLToPath(import.meta.url)), 'make_preview_files.py'), folder]);
const names = fs.readdirSync(folder);
const shots = path.resolve('screenshots');
fs.mkdirSync(shots, { recursive: true });

// The page below is answered through a route (to add a policy header), and Chromium counts such a
// page as one from the public network, which may not open a WebSocket to the loopback bridge.
await run(async (browser) => {
  const added = await core('add_local_source', { path: folder, name: 'Previews' });
  const sourceId = added.source.id;
  await until(async () => (await core('list_sources')).some((s) => s.id === sourceId && s.fileCount === names.length), 'the folder indexed', 30000);

  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  // The page must work under a policy without 'unsafe-eval': PDF.js, the highlighter and the
  // Markdown renderer never evaluate text as code.
  await context.route(`${origin}/`, async (route) => {
    const response = await route.fetch();
    const headers = { ...response.headers(), 'content-security-policy': "script-src 'self' 'unsafe-inline'; worker-src 'self'; object-src 'none'" };
    await route.fulfill({ response, headers });
  });
  const { page, errors } = await openPage(context, app, (page) =>
    page.addInitScript(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    }),
  );
  await page.getByTestId('sidebar-source').filter({ hasText: 'Previews' }).click();
  await page.getByTestId('file-view').waitFor();
  const pane = page.getByTestId('preview-pane');

  const row = (name) => page.locator('[data-testid=file-row]', { has: page.locator('[data-testid=file-name]', { hasText: new RegExp(`^${name.replace('.', '\\.')}$`) }) });
  async function preview(name) {
    await row(name).click();
    await pane.getByTestId('preview-loading').waitFor({ state: 'detached' });
  }
  const shot = (name) => pane.screenshot({ path: path.join(shots, `preview-${name}.png`) });

  await check('the toolbar shows the pane, which waits for a selection', async () => {
    await page.getByTestId('toggle-preview').click();
    await pane.getByTestId('preview-empty').filter({ hasText: 'Select a file to preview' }).waitFor();
    // The window stores what it shows after showing it.
    await until(async () => (await core('get_preview_pane_visible')) === true, 'the shown pane stored');
  });

  await check('a PDF of 12 pages draws its first 10 pages on canvases', async () => {
    await preview('report.pdf');
    await pane.getByTestId('pdf-count').filter({ hasText: 'Showing 10 of 12 pages' }).waitFor({ timeout: 20000 });
    const pages = pane.getByTestId('pdf-page');
    assert.equal(await pages.count(), 10);
    await until(async () => (await pane.locator('[data-testid=pdf-page][data-drawn=true]').count()) >= 1, 'the first page drawn');
    const inked = await pages.first().evaluate((canvas) => {
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      let dark = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] < 100 && data[i + 1] < 100) dark++;
      return dark;
    });
    assert.ok(inked > 1000, `the page holds text and the blue box (${inked} dark pixels)`);
    await shot('pdf');
  });

  await check('a one-page PDF counts one page', async () => {
    await preview('single.pdf');
    await pane.getByTestId('pdf-count').filter({ hasText: /^1 page$/ }).waitFor({ timeout: 20000 });
  });

  await check('switching PDF files while one loads shows only the pages of the last one', async () => {
    await row('report.pdf').click();
    await pane.getByTestId('pdf-view').waitFor();
    await preview('single.pdf');
    await pane.getByTestId('pdf-count').filter({ hasText: /^1 page$/ }).waitFor({ timeout: 20000 });
    assert.equal(await pane.getByTestId('pdf-page').count(), 1);
  });

  await check('a file named .pdf that is not a PDF fails alone', async () => {
    await preview('broken.pdf');
    await pane.getByTestId('pdf-error').filter({ hasText: 'Failed to load PDF' }).waitFor({ timeout: 20000 });
    assert.equal(await pane.getByTestId('pdf-page').count(), 0);
  });

  await check('source code is coloured by its language', async () => {
    await preview('parse.py');
    await pane.locator('[data-testid=code-view][data-coloured=true]').waitFor();
    assert.equal(await pane.locator('.hljs-keyword', { hasText: 'def' }).count(), 1);
    assert.match(await pane.getByTestId('code-view').innerText(), /return \[word for word in line\.split\(\) if word\]/);
    await shot('code');
  });

  await check('Markdown is rendered without its scripts, raw HTML or script links', async () => {
    await preview('notes.md');
    const view = pane.getByTestId('markdown-view');
    await view.locator('h1#release-notes', { hasText: 'Release notes' }).waitFor();
    assert.equal(await view.locator('strong', { hasText: 'bold' }).count(), 1);
    assert.equal(await view.locator('script, img, [onerror]').count(), 0);
    assert.deepEqual(await view.locator('a').evaluateAll((links) => links.map((a) => a.getAttribute('href'))), ['https://example.org']);
    assert.doesNotMatch(await view.innerText(), /<script|<img/);
    assert.equal(await page.evaluate(() => window.__ranScript ?? false), false);
    await shot('markdown');
  });

  await check('a 500 MB text file shows its first megabyte and says it was cut', async () => {
    await preview('huge.txt');
    await pane.getByTestId('code-truncated').filter({ hasText: 'Content truncated (total size: 500.0 MB)' }).waitFor({ timeout: 20000 });
  });

  await check('a picture loads from the catalogued folder', async () => {
    await preview('sunset.png');
    const image = pane.locator('[data-testid=image-view][data-status=loaded] img');
    await image.waitFor();
    assert.equal(await image.evaluate((img) => img.naturalWidth), 320);
    await shot('image');
  });

  const wordReader = await core('extract_enriched_document_text', { path: path.join(folder, 'minutes.docx') }).then(() => true, (e) => !/not implemented/.test(String(e)));
  await check(wordReader ? 'a Word document shows its heading, runs and numbered items' : 'a Word document (reader not built yet: skipped)', async () => {
    if (!wordReader) return;
    await preview('minutes.docx');
    const view = pane.getByTestId('document-view');
    await view.locator('h1', { hasText: 'Minutes of the meeting' }).waitFor();
    assert.equal(await view.locator('.bold', { hasText: 'approved' }).count(), 1);
    assert.deepEqual(await view.locator('.marker').allTextContents(), ['1.', '2.']);
    await shot('docx');
  });

  const sheetReader = await core('extract_spreadsheet_preview', { path: path.join(folder, 'budget.xlsx') }).then(() => true, (e) => !/not implemented/.test(String(e)));
  await check(sheetReader ? 'a workbook shows its first sheet as a grid' : 'a workbook (reader not built yet: skipped)', async () => {
    if (!sheetReader) return;
    await preview('budget.xlsx');
    const grid = pane.getByTestId('spreadsheet-grid');
    await grid.locator('td', { hasText: 'Paper' }).waitFor();
    assert.equal(await grid.locator('strong', { hasText: 'Budget' }).count(), 1);
    assert.equal(await grid.locator('td', { hasText: /^30$/ }).count(), 1);
    await shot('xlsx');
  });

  await check('several selected files show their summary', async () => {
    await row('report.pdf').click();
    await row('single.pdf').click({ modifiers: ['Control'] });
    await row('parse.py').click({ modifiers: ['Control'] });
    const summary = pane.getByTestId('preview-summary');
    await summary.filter({ hasText: '3 files selected' }).waitFor();
    const text = await summary.innerText();
    assert.match(text, /2 files of type PDF/);
    assert.match(text, /1 file of type PY/);
  });

  await check('a search result menu offers the item entries, and Preview shows the pane with that file', async () => {
    await until(async () => (await core('search_health')).status === 'Ready', 'the content index', 120000);
    await page.getByTestId('toggle-preview').click();
    await pane.waitFor({ state: 'detached' });
    await page.getByTestId('content-search-toggle').click();
    await page.getByTestId('content-search-input').fill('parse');
    await page.keyboard.press('Enter');
    const hit = page.getByTestId('search-result-row').filter({ hasText: 'parse.py' });
    await hit.click({ button: 'right' });
    const menu = page.locator('.context-menu-container.content-search-context-menu');
    const labels = await menu.locator('button.menu-entry > span.label').allTextContents();
    assert.deepEqual(labels.filter((l) => l !== 'Share'), ['Open File', 'Preview', 'Copy Path', 'Copy', 'Cut', 'Reveal in File Manager']);
    await menu.locator('button.menu-entry', { hasText: 'Preview' }).click();
    await menu.waitFor({ state: 'detached' });
    await pane.locator('[data-testid=code-view]', { hasText: 'return [word for word' }).waitFor();
    await page.getByTestId('content-search-toggle').click();
    await page.getByTestId('search-results').waitFor({ state: 'detached' });
  });

  await check('nothing broke the page and nothing asked for eval', async () => {
    assert.deepEqual(errors, []);
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
  });
}, ['--disable-features=LocalNetworkAccessChecks']);
