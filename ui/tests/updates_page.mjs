// Drives the update notices in Debian's Chromium against the real executable's test bridge, whose
// update service (the test's own) offers a new major version whose download fails its signature:
//   node tests/updates_page.mjs <bridge origin> <token>
// The update dialog opening at start with the major section and the end-of-life bar, the
// progress card of an installation and its failure, the dismissals of the dialog and of the bar
// (for this run and for good, the latter kept over a reload).
import assert from 'node:assert/strict';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token] = process.argv.slice(2);
if (!origin || !token) throw new Error('usage: updates_page.mjs <origin> <token>');
const app = bridge(origin, token);

await run(async (browser) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  const dialog = page.getByTestId('update-dialog');
  const banner = page.getByTestId('eol-banner');
  const progress = page.getByTestId('update-progress');

  await check('at start the update dialog offers the major version, and the end-of-life bar shows', async () => {
    await dialog.waitFor();
    assert.equal(await dialog.getByRole('heading').textContent(), 'Update Available');
    assert.equal(await page.getByTestId('update-minor').count(), 0);
    const major = page.getByTestId('update-major');
    await major.getByText('Major Update: Version 2.0.0').waitFor();
    await major.getByText('Your current version will no longer receive updates.').waitFor();
    assert.equal(await major.locator('pre').textContent(), 'A new look.\nFaster search.');
    assert.equal(await page.getByTestId('update-major-install').textContent(), 'Upgrade');
    assert.equal((await banner.textContent()).includes('Version 1.x is no longer receiving updates'), true);
  });

  await check('an upgrade shows the progress card while it downloads, then the failure in its section', async () => {
    await page.getByTestId('update-major-install').click();
    await progress.waitFor();
    assert.equal(await progress.getAttribute('aria-label'), 'Update in progress');
    await progress.getByText('Downloading update...').waitFor();
    await page.getByTestId('update-progress-percent').waitFor();
    const percent = Number.parseInt(await page.getByTestId('update-progress-percent').textContent(), 10);
    assert.ok(percent > 0 && percent <= 100, `percent ${percent}`);
    await progress.waitFor({ state: 'detached', timeout: 30000 });
    await dialog.getByText('Upgrade failed. Please try again later.').waitFor();
    assert.equal(await page.getByTestId('update-major-install').textContent(), 'Retry');
  });

  await check('"Stay on Current Version" closes the dialog; the bar\'s "Upgrade" opens it again, and Escape closes it', async () => {
    await page.getByRole('button', { name: 'Stay on Current Version' }).click();
    await dialog.waitFor({ state: 'detached' });
    await banner.getByRole('button', { name: 'Upgrade' }).click();
    await dialog.waitFor();
    assert.equal(await page.getByTestId('update-major-install').textContent(), 'Upgrade');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  await check('closing the bar hides it for this run only; "Don\'t show again" keeps it hidden after a reload', async () => {
    await banner.getByRole('button', { name: 'Hide until next start' }).click();
    await banner.waitFor({ state: 'detached' });
    assert.equal(await app.core('get_eol_banner_state', { majorVersion: 1 }), false);
    await page.reload();
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await banner.waitFor();
    await banner.getByRole('button', { name: "Don't show again" }).click();
    await banner.waitFor({ state: 'detached' });
    await until(async () => (await app.core('get_eol_banner_state', { majorVersion: 1 })) === true, 'the dismissal stored');
    await page.reload();
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.waitForTimeout(500);
    assert.equal(await banner.count(), 0);
    assert.deepEqual(errors, []);
  });
});
