// The add-account form of a core that has no app registration of the user's own, met as a new
// user meets it: from the first-run welcome, then the sidebar and the command palette, in
// Debian's Chromium against the real executable's test bridge (no client id in its environment,
// the first run not completed):
//   node tests/cloud_app_form_page.mjs <bridge origin> <token> <opened-urls file> <browser.mjs>
// The core hands each page it opens (the registration page, the authorize URL) to the system's
// browser launch, which the test records in the file; this script then plays the user's browser.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { promisify } from 'node:util';
import { bridge, check, openPage, run, runFromPalette, until } from './harness.mjs';

const [origin, token, openedFile, browserScript] = process.argv.slice(2);
if (!origin || !token || !openedFile || !browserScript) {
  throw new Error('usage: cloud_app_form_page.mjs <origin> <token> <opened-urls file> <browser.mjs>');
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

await run(async (browser) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  const form = page.getByTestId('cloud-app-form');
  const addButton = page.getByTestId('add-source');
  const signIn = async (authorize) => {
    const { stdout } = await promisify(execFile)('node', [browserScript, authorize, '--account', 'megan']);
    assert.match(stdout, /callback 200 success/);
  };

  await check("the welcome's Connect OneDrive asks for the user's app, with the redirect URI and the registration page", async () => {
    await page.getByTestId('welcome-step-1').waitFor();
    await page.getByTestId('welcome-continue').click();
    await page.getByTestId('welcome-connect-onedrive').click();
    await form.waitFor();
    await form.getByText('Connect OneDrive').waitFor();
    const { redirectUri } = await core('get_cloud_app_registration', { provider: 'onedrive' });
    assert.match(redirectUri, /^http:\/\/localhost:\d+\/callback$/);
    assert.equal(await form.getByTestId('cloud-app-redirect').inputValue(), redirectUri);
    assert.equal(await page.locator('#cloud-app-id').inputValue(), '');
    await until(async () => (await page.evaluate(() => document.activeElement?.id)) === 'cloud-app-id', 'the id field focused');
    const link = form.getByTestId('cloud-app-registration-link');
    assert.match(await link.getAttribute('href'), /^https:\/\/entra\.microsoft\.com\//);
    await link.click();
    await until(async () => opened().some((url) => url.startsWith('https://entra.microsoft.com/')), 'the registration page opened');
    // Nothing runs behind the form: the welcome's button does not read "Cancel".
    assert.equal((await page.getByTestId('welcome-connect-onedrive').textContent()).trim(), 'Connect OneDrive');
  });

  await check('starting without an id, or with blanks only, is refused in the form and opens no sign-in page', async () => {
    const before = opened().length;
    const error = form.getByTestId('cloud-app-error');
    for (const typed of ['', '   ']) {
      await page.locator('#cloud-app-id').fill(typed);
      await form.getByTestId('cloud-app-connect').click();
      await error.waitFor();
      assert.equal((await error.textContent()).trim(), 'Enter the application (client) ID of the app you registered.');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'cloud-app-id');
    }
    assert.equal(opened().length, before);
    assert.equal(await page.getByTestId('toast').filter({ hasText: "Couldn't connect" }).count(), 0);
  });

  await check('an id entered in the form is kept and the sign-in runs with it; the welcome lists the account', async () => {
    const before = opened().length;
    await page.locator('#cloud-app-id').fill('  onedrive-test-app ');
    await form.getByTestId('cloud-app-connect').click();
    await until(async () => opened().length > before, 'the authorize page opened');
    const authorize = opened()[before];
    assert.equal(new URL(authorize).searchParams.get('client_id'), 'onedrive-test-app');
    await signIn(authorize);
    await form.waitFor({ state: 'detached' });
    await page.getByTestId('welcome-added-sources').getByText('1 source').waitFor();
    const registration = await core('get_cloud_app_registration', { provider: 'onedrive' });
    assert.equal(registration.clientId, 'onedrive-test-app');
    assert.equal(registration.fromEnvironment, false);
    assert.equal((await core('list_sources')).length, 1);
    await page.getByTestId('welcome-continue').click();
    await page.getByTestId('welcome-explore').click();
    await page.getByTestId('main-layout').waitFor();
  });

  await check('with a kept id the next connect goes straight to the sign-in', async () => {
    const before = opened().length;
    await addButton.click();
    await page.getByRole('menuitem', { name: 'Connect OneDrive' }).click();
    await until(async () => opened().length > before, 'the authorize page opened');
    assert.equal(await form.count(), 0);
    await page.getByText('Waiting for your browser…').first().waitFor();
  });

  await check('a kept id can be changed: the sign-in gives way to the form holding it, and the new id is kept and used', async () => {
    await page.getByTestId('cloud-app-change').click();
    await form.waitFor();
    await until(async () => (await addButton.textContent()).trim() === 'Add Source', 'the running sign-in given up');
    assert.equal(await page.locator('#cloud-app-id').inputValue(), 'onedrive-test-app');
    await until(async () => (await page.evaluate(() => document.activeElement?.id)) === 'cloud-app-id', 'the id field focused');
    const before = opened().length;
    await page.locator('#cloud-app-id').fill('onedrive-second-app');
    await form.getByTestId('cloud-app-connect').click();
    await until(async () => opened().length > before, 'the authorize page opened');
    assert.equal(new URL(opened()[before]).searchParams.get('client_id'), 'onedrive-second-app');
    assert.equal((await core('get_cloud_app_registration', { provider: 'onedrive' })).clientId, 'onedrive-second-app');
    await form.getByRole('button', { name: 'Cancel' }).click();
    await form.waitFor({ state: 'detached' });
    await until(async () => (await addButton.textContent()).trim() === 'Add Source', 'the sign-in cancelled');
  });

  await check("the command palette's Connect Dropbox asks for the app too, then names the new source", async () => {
    await runFromPalette(page, 'connect dropbox', 'Connect Dropbox');
    await form.waitFor();
    await form.getByText('Connect Dropbox').waitFor();
    assert.match(await form.getByTestId('cloud-app-registration-link').getAttribute('href'), /dropbox\.com/);
    const before = opened().length;
    await page.locator('#cloud-app-id').fill('dropbox-test-app');
    await form.getByTestId('cloud-app-connect').click();
    await until(async () => opened().length > before, 'the authorize page opened');
    assert.equal(new URL(opened()[before]).searchParams.get('client_id'), 'dropbox-test-app');
    await signIn(opened()[before]);
    await form.waitFor({ state: 'detached' });
    await page.getByTestId('cloud-source-dialog').getByText('Dropbox Connected').waitFor();
    await page.keyboard.press('Escape');
    assert.equal((await core('get_cloud_app_registration', { provider: 'dropbox' })).clientId, 'dropbox-test-app');
    assert.equal((await core('list_sources')).length, 2);
    assert.deepEqual(errors, []);
  });
});
