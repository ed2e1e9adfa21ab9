// The add-account form of a core that has no app registration of the user's own, in Debian's
// Chromium against the real executable's test bridge (no client id in its environment):
//   node tests/cloud_app_form_page.mjs <bridge origin> <token> <opened-urls file> <browser.mjs>
// The core hands each page it opens (the registration page, the authorize URL) to the system's
// browser launch, which the test records in the file; this script then plays the user's browser.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { promisify } from 'node:util';
import { bridge, check, openPage, run, until } from './harness.mjs';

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
  const addButton = page.getByTestId('add-source');
  await addButton.waitFor();
  const form = page.getByTestId('cloud-app-form');
  const openForm = async (label) => {
    await addButton.click();
    await page.getByRole('menuitem', { name: label }).click();
    await form.waitFor();
  };

  await check('without an app of the user\'s own the form asks for one, with the redirect URI and the registration page', async () => {
    await openForm('Connect OneDrive');
    await form.getByText('Connect OneDrive').waitFor();
    const { redirectUri } = await core('get_cloud_app_registration', { provider: 'onedrive' });
    assert.match(redirectUri, /^http:\/\/localhost:\d+\/callback$/);
    assert.equal(await form.getByTestId('cloud-app-redirect').inputValue(), redirectUri);
    const link = form.getByTestId('cloud-app-registration-link');
    assert.match(await link.getAttribute('href'), /^https:\/\/entra\.microsoft\.com\//);
    await link.click();
    await until(async () => opened().some((url) => url.startsWith('https://entra.microsoft.com/')), 'the registration page opened');
  });

  await check('starting without an id says why in the form and opens no sign-in page', async () => {
    const before = opened().length;
    await form.getByTestId('cloud-app-connect').click();
    const error = form.getByTestId('cloud-app-error');
    await error.waitFor();
    assert.match(await error.textContent(), /OAuth client ID not configured/);
    assert.equal(opened().length, before);
    assert.equal(await page.getByTestId('toast').filter({ hasText: "Couldn't connect" }).count(), 0);
  });

  await check('an id entered in the form is kept and the sign-in runs with it', async () => {
    const before = opened().length;
    await page.locator('#cloud-app-id').fill('  onedrive-test-app ');
    await form.getByTestId('cloud-app-connect').click();
    await until(async () => opened().length > before, 'the authorize page opened');
    const authorize = opened()[before];
    assert.equal(new URL(authorize).searchParams.get('client_id'), 'onedrive-test-app');
    const { stdout } = await promisify(execFile)('node', [browserScript, authorize, '--account', 'megan']);
    assert.match(stdout, /callback 200 success/);
    await form.waitFor({ state: 'detached' });
    await page.getByTestId('cloud-source-dialog').getByText('OneDrive Connected').waitFor();
    await page.keyboard.press('Escape');
    const registration = await core('get_cloud_app_registration', { provider: 'onedrive' });
    assert.equal(registration.clientId, 'onedrive-test-app');
    assert.equal(registration.fromEnvironment, false);
    assert.equal((await core('list_sources')).length, 1);
  });

  await check('with a kept id the next connect goes straight to the sign-in', async () => {
    const before = opened().length;
    await addButton.click();
    await page.getByRole('menuitem', { name: 'Connect OneDrive' }).click();
    await until(async () => opened().length > before, 'the authorize page opened');
    assert.equal(await form.count(), 0);
    await page.getByText('Waiting for your browser…').first().waitFor();
    await addButton.click();
    await until(async () => (await addButton.textContent()).trim() === 'Add Source', 'the sign-in cancelled');
    assert.deepEqual(errors, []);
  });
});
