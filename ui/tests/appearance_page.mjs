// "Follow System" in Debian's Chromium against the real executable's test bridge, whose session
// bus holds a stand-in of the freedesktop settings portal that asks for a dark appearance:
//   node tests/appearance_page.mjs <bridge origin> <token> <portal bus address> <screenshot folder>
// The portal's answer is changed with dbus-send, as a desktop switching its appearance would.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token, bus, shots] = process.argv.slice(2);
if (!shots) throw new Error('usage: appearance_page.mjs <origin> <token> <portal bus> <shots>');
const app = bridge(origin, token);
const { core } = app;
const menu = async (event) => assert.equal((await (await app.post('/emit', { event })).json()).ok, true);
const portalAsks = (scheme) =>
  execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop', 'test.Portal.SetColorScheme', `uint32:${scheme}`], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus },
  });

await run(async (browser) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(context, app);
  const preferences = page.getByTestId('preferences-dialog');
  const theme = () => page.evaluate(() => document.documentElement.dataset.theme);

  await check('"Follow System" can be chosen and takes the dark theme the desktop asks for', async () => {
    await until(async () => {
      await menu('open-preferences');
      return preferences.isVisible();
    }, 'the preferences to open');
    await page.getByTestId('preferences-tab-appearance').click();
    const follow = preferences.getByRole('button', { name: 'Follow System' });
    assert.equal(await follow.isEnabled(), true);
    assert.equal(await preferences.getByText('not available on Linux').count(), 0);
    await page.locator('#manual-theme').selectOption('catppuccin-frappe');
    await until(async () => (await theme()) === 'catppuccin-frappe', 'the manual theme');
    await follow.click();
    await page.locator('#dark-theme').waitFor();
    await until(async () => (await theme()) === 'catppuccin-mocha', 'the dark theme of Follow System');
    assert.equal((await core('get_theme_settings')).mode, 'follow-os');
    await preferences.screenshot({ path: path.join(shots, 'follow-system.png') });
  });

  await check('the desktop switching to light and back recolours the page without a reload', async () => {
    portalAsks(2);
    await until(async () => (await theme()) === 'catppuccin-latte', 'the light theme');
    portalAsks(1);
    await until(async () => (await theme()) === 'catppuccin-mocha', 'the dark theme again');
  });

  await check('a page opened later starts with what the desktop asks for now', async () => {
    portalAsks(2);
    await until(async () => (await theme()) === 'catppuccin-latte', 'the light theme');
    const later = await openPage(context, app);
    await until(async () => (await later.page.evaluate(() => document.documentElement.dataset.theme)) === 'catppuccin-latte', 'the light theme in a new page');
    assert.deepEqual(later.errors, []);
    assert.deepEqual(errors, []);
  });
});
