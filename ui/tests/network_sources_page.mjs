// Adding network sources with the add-source form (the sidebar's and the welcome's) in Debian's Chromium against the real
// executable's test bridge, whose WebDAV server (Apache) and S3 store (s3rver) the test runs:
//   node tests/network_sources_page.mjs <origin> <token> <dav url> <dav user> <dav password>
//        <s3 endpoint> <s3 region> <s3 key id> <s3 secret>
// Each source is tested first; "Add Source" stays off until a test passes after the last edit.
import assert from 'node:assert/strict';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token, davUrl, davUser, davPassword, s3Endpoint, s3Region, s3Key, s3Secret] = process.argv.slice(2);
if (!s3Secret) throw new Error('usage: network_sources_page.mjs <origin> <token> <dav url> <user> <password> <s3 endpoint> <region> <key id> <secret>');
const app = bridge(origin, token);
const { core } = app;

await run(async (browser) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  const dialog = page.getByTestId('network-source-dialog');
  const field = (key) => page.locator(`#network-field-${key}`);
  const status = page.getByTestId('network-status');
  const addButton = page.getByTestId('network-add');
  const open = async (protocol) => {
    await page.getByTestId('add-source').click();
    await page.getByTestId('add-network-source').click();
    await dialog.getByText('Add Network Source').waitFor();
    await page.getByTestId('network-protocol').selectOption({ label: protocol });
  };

  await check('a WebDAV source is refused until its test passes, then added under its name', async () => {
    await open('WebDAV');
    await page.getByTestId('network-test').click();
    await dialog.getByText('Server URL is required').waitFor();
    await field('server_url').fill(davUrl);
    await field('username').fill(davUser);
    await field('password').fill('wrong password');
    await field('allow_insecure').check();
    await page.getByTestId('network-test').click();
    await status.getByText(/^Authentication failed: /).waitFor();
    assert.equal(await addButton.isDisabled(), true);
    await field('password').fill(davPassword);
    await page.getByTestId('network-test').click();
    await status.getByText(/^Connected to /).waitFor();
    assert.equal(await addButton.isDisabled(), false);
    await field('base_path').fill('x');
    assert.equal(await addButton.isDisabled(), true, 'an edit after the test asks for another');
    await field('base_path').fill('');
    await page.getByTestId('network-test').click();
    await status.getByText(/^Connected to /).waitFor();
    await page.getByTestId('network-source-name').fill('  Office NAS ');
    await addButton.click();
    await dialog.waitFor({ state: 'detached' });
    const row = page.getByTestId('sidebar-source').filter({ hasText: 'Office NAS' });
    await row.waitFor();
    await until(async () => (await core('list_sources')).some((s) => s.name === 'Office NAS'), 'the source listed');
    // The window shows the new source while its first sync runs.
    await until(async () => /\bselected\b/.test(await row.getAttribute('class')), 'the new source selected');
    await page.getByTestId('file-view').waitFor();
    assert.equal(await page.getByTestId('select-source').count(), 0);
  });

  await check("an S3-compatible store is reached through its endpoint and path-style fields, from the welcome's form", async () => {
    assert.equal((await (await app.post('/emit', { event: 'open-welcome' })).json()).ok, true);
    await page.getByTestId('welcome-continue').click();
    await page.getByTestId('welcome-add-network').click();
    await dialog.getByText('Add Network Source').waitFor();
    await page.getByTestId('network-protocol').selectOption({ label: 'Amazon S3' });
    assert.equal(await field('region').inputValue(), 'us-east-1', 'the region starts at its default');
    await field('bucket').fill('media');
    await field('region').fill(s3Region);
    await field('access_key_id').fill(s3Key);
    await field('secret_access_key').fill(s3Secret);
    await field('endpoint_url').fill(s3Endpoint);
    await field('path_style').check();
    await field('allow_insecure').check();
    await page.getByTestId('network-test').click();
    await status.getByText(/^Connected to /).waitFor();
    await page.getByTestId('network-source-name').fill('Bucket');
    await addButton.click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByTestId('welcome-added-sources').getByText('Bucket').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('welcome-screen').waitFor({ state: 'detached' });
    // The window behind the welcome shows the bucket.
    const row = page.getByTestId('sidebar-source').filter({ hasText: 'Bucket' });
    await until(async () => /\bselected\b/.test(await row.getAttribute('class')), 'the bucket selected');
    await page.getByTestId('file-view').waitFor();
  });

  await check('the same endpoint a second time is reported, not added', async () => {
    await open('WebDAV');
    await field('server_url').fill(davUrl);
    await field('username').fill(davUser);
    await field('password').fill(davPassword);
    await field('allow_insecure').check();
    await page.getByTestId('network-test').click();
    await status.getByText(/^Connected to /).waitFor();
    await addButton.click();
    await status.getByText(/^A source for this endpoint already exists \(/).waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await core('list_sources')).length, 2);
  });

  assert.deepEqual(errors, []);
});
