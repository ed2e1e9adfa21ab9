// Connecting cloud accounts from the sidebar in Debian's Chromium against the real executable's
// test bridge, whose sign-ins go to a real authorisation server and the fake providers:
//   node tests/cloud_accounts_page.mjs <bridge origin> <token> <opened-urls file> <browser.mjs>
// The core hands each authorize URL to the system's browser launch, which the test records in
// the file; this script then plays the user's browser with browser.mjs.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { promisify } from 'node:util';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token, openedFile, browserScript] = process.argv.slice(2);
if (!origin || !token || !openedFile || !browserScript) {
  throw new Error('usage: cloud_accounts_page.mjs <origin> <token> <opened-urls file> <browser.mjs>');
}
const app = bridge(origin, token);
const { core } = app;

const opened = () => {
  try {
    return readFileSync(openedFile, 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
};
// Waits for the core's next browser page and signs in there with the options.
async function signIn(count, options = []) {
  await until(async () => opened().length >= count, `browser page ${count}`, 20000);
  const { stdout } = await promisify(execFile)('node', [browserScript, opened()[count - 1], ...options]);
  return stdout;
}

await run(async (browser) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  const addButton = page.getByTestId('add-source');
  await addButton.waitFor();
  const toast = (text) => page.getByTestId('toast').filter({ hasText: text }).last();
  const connect = async (label) => {
    await addButton.click();
    await page.getByRole('menuitem', { name: label }).click();
  };

  await check('connecting OneDrive waits for the browser, then the naming dialog renames the new source', async () => {
    await connect('Connect OneDrive');
    await page.getByText('Waiting for your browser…').waitFor();
    assert.equal((await addButton.textContent()).trim(), 'Cancel');
    const browserSaw = await signIn(1, ['--account', 'megan']);
    assert.match(browserSaw, /callback 200 success/);
    await toast('Connected to OneDrive as Megan Bowen').waitFor();
    const dialog = page.getByTestId('cloud-source-dialog');
    await dialog.getByText('OneDrive Connected').waitFor();
    const name = page.locator('#cloud-source-name');
    await until(async () => (await name.inputValue()) === 'Megan Bowen', 'the name field filled');
    await name.fill('Work Drive');
    await name.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await until(async () => (await core('list_sources')).some((s) => s.name === 'Work Drive'), 'the source renamed');
    const row = page.getByTestId('sidebar-source').filter({ hasText: 'Work Drive' });
    await row.waitFor();
    assert.equal((await addButton.textContent()).trim(), 'Add Source');
    // The window shows the new account while its first sync runs.
    assert.match(await row.getAttribute('class'), /\bselected\b/);
    await page.getByTestId('file-view').waitFor();
    assert.equal(await page.getByTestId('select-source').count(), 0);
  });

  await check('Cancel ends a waiting connection in silence', async () => {
    await connect('Connect Dropbox');
    await until(async () => opened().length >= 2, 'the second browser page');
    await page.getByText('Waiting for your browser…').waitFor();
    await addButton.click();
    await page.getByText('Waiting for your browser…').waitFor({ state: 'detached' });
    await until(async () => (await addButton.textContent()).trim() === 'Add Source', 'the add button back');
    assert.equal(await page.getByTestId('toast').filter({ hasText: "Couldn't connect" }).count(), 0);
    assert.equal((await core('list_sources')).length, 1);
  });

  await check('a declined sign-in says why and opens no dialog', async () => {
    await connect('Connect Dropbox');
    await signIn(3, ['--deny']);
    await toast("Couldn't connect Dropbox. The authorization request was declined").waitFor();
    assert.equal(await page.getByTestId('cloud-source-dialog').count(), 0);
    assert.equal((await core('list_sources')).length, 1);
  });

  await check('closing the naming dialog without changes changes nothing', async () => {
    await connect('Connect Dropbox');
    await signIn(4, ['--account', 'franz']);
    const dialog = page.getByTestId('cloud-source-dialog');
    await dialog.getByText('Dropbox Connected').waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    const dropbox = (await core('list_sources')).find((s) => s.provider === 'dropbox');
    assert.equal(dropbox.name, 'Franz Ferdinand');
    assert.deepEqual(dropbox.ignorePatterns, []);
    assert.deepEqual(errors, []);
  });
});
