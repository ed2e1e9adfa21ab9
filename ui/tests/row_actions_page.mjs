// Opening files and "Extract All" in the list view, in Debian's Chromium against the real
// executable's test bridge:
//   node tests/row_actions_page.mjs <origin> <token> <folder to catalogue>
// The folder holds letter.txt (opened by the test's default application), blob.kdvunknown (no
// application takes it), gone.txt (removed from the disk once indexed) and the archives
// pack.zip, lost.zip (removed) and broken.zip (overwritten with text).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token, folder] = process.argv.slice(2);
if (!folder) throw new Error('usage: row_actions_page.mjs <origin> <token> <folder>');
const app = bridge(origin, token);
const { core } = app;

await run(async (browser) => {
  const added = await core('add_local_source', { path: folder, name: 'Desk' });
  await until(async () => (await core('list_sources')).some((s) => s.id === added.source.id && s.fileCount >= 6), 'the folder indexed', 30000);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  page.setDefaultTimeout(15000);
  const row = (name) => page.locator('[data-testid=file-row]').filter({ has: page.locator(`[data-testid=file-name]:text-is("${name}")`) });
  const toast = (text) => page.getByTestId('toast').filter({ hasText: text }).last();
  const dismissToasts = async () => {
    while ((await page.getByTestId('toast').count()) > 0) await page.getByTestId('toast').first().getByLabel('Dismiss').click();
  };
  await page.getByTestId('sidebar-source').filter({ hasText: 'Desk' }).click();
  await row('letter.txt').waitFor();

  // The test's default application records what it opened (checked by the test that runs this).
  await check('a double click opens a file with its application', async () => {
    await row('letter.txt').dblclick();
  });

  // The core answers this with an "Error" reply naming the cause; its text is told as it is.
  await check('Enter on a file no application takes tells why, in a notice and in the row', async () => {
    await row('blob.kdvunknown').click();
    await page.keyboard.press('Enter');
    await page.getByTestId('toast').first().waitFor();
    const told = (await page.getByTestId('toast').allTextContents()).map((t) => t.trim());
    assert.equal(told.length, 1);
    assert.match(told[0], /No application/);
    await dismissToasts();
    await row('blob.kdvunknown').dblclick();
    await row('blob.kdvunknown').getByTestId('open-error').filter({ hasText: told[0] }).waitFor();
    await toast(told[0]).waitFor();
    await dismissToasts();
  });

  await check('a file gone from the disk says it no longer exists, and its row says "File not found" for a while', async () => {
    fs.rmSync(path.join(folder, 'gone.txt'));
    await row('gone.txt').dblclick();
    await toast('File no longer exists').waitFor();
    const inline = row('gone.txt').getByTestId('open-error');
    await inline.filter({ hasText: 'File not found' }).waitFor();
    await inline.waitFor({ state: 'detached', timeout: 6000 });
    await dismissToasts();
  });

  // Opens the archive's viewer, lets `meanwhile` change the disk, then asks for "Extract All".
  const extractAll = async (name, meanwhile = () => {}) => {
    await row(name).click({ button: 'right' });
    await page.locator('.context-menu-container button.menu-entry', { hasText: 'View Contents...' }).click();
    const viewer = page.getByTestId('archive-viewer');
    await viewer.getByTestId('archive-member').filter({ hasText: 'b.txt' }).waitFor();
    meanwhile();
    await viewer.getByRole('button', { name: 'Extract All' }).click();
    return viewer;
  };

  await check('"Extract All" unpacks the archive beside it, says where, and closes', async () => {
    const viewer = await extractAll('pack.zip');
    await toast('Extracted 2 files to ').waitFor();
    await viewer.waitFor({ state: 'detached' });
    const text = await toast('Extracted 2 files to ').textContent();
    const destination = text.slice(text.indexOf(' to ') + 4).replace(/\s*$/, '');
    assert.equal(fs.readFileSync(path.join(destination, 'docs', 'b.txt'), 'utf8'), 'beta');
    await dismissToasts();
  });

  await check('an archive gone from the disk, or one that cannot be read, is told and the viewer stays open', async () => {
    const lost = await extractAll('lost.zip', () => fs.rmSync(path.join(folder, 'lost.zip')));
    await toast('Archive file not found').waitFor();
    assert.equal(await lost.count(), 1);
    await page.keyboard.press('Escape');
    await lost.waitFor({ state: 'detached' });
    await dismissToasts();

    const broken = await extractAll('broken.zip', () => fs.writeFileSync(path.join(folder, 'broken.zip'), 'not an archive any more'));
    const notice = page.getByTestId('toast').last();
    await notice.waitFor();
    const told = (await notice.textContent()).trim();
    assert.ok(told.length > 0 && !told.startsWith('Extracted') && told !== 'Archive file not found', told);
    assert.equal(await broken.count(), 1);
    await page.keyboard.press('Escape');
    await broken.waitFor({ state: 'detached' });
    // The file that opened never showed a failure.
    assert.equal(await page.getByTestId('toast').filter({ hasText: 'letter.txt' }).count(), 0);
    assert.equal(await row('letter.txt').getByTestId('open-error').count(), 0);
    assert.deepEqual(errors, []);
  });
});
