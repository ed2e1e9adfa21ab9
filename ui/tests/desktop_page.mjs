// The desktop integration of the window in Debian's Chromium against the real executable's test
// bridge, on Linux:
//   node tests/desktop_page.mjs <bridge origin> <token>
// Preferences offer Start at Login, whose checkbox writes and removes the XDG autostart entry
// (left on at the end, for the caller to read), and the global hotkey recorder (the X11 grab
// works here); About shows the application icon and says when no update service is configured.
import assert from 'node:assert/strict';
import { bridge, check, openPage, run, until } from './harness.mjs';

const [origin, token] = process.argv.slice(2);
if (!origin || !token) throw new Error('usage: desktop_page.mjs <origin> <token>');
const app = bridge(origin, token);
const { core } = app;
const menu = async (event) => assert.equal((await (await app.post('/emit', { event })).json()).ok, true);
const shot = (page, name) => (process.env.KENDRIVEL_PAGE_SHOTS ? page.screenshot({ path: `${process.env.KENDRIVEL_PAGE_SHOTS}/${name}.png` }) : null);

await run(async (browser) => {
  const context = await browser.newContext();
  const { page, errors } = await openPage(context, app);
  const preferences = page.getByTestId('preferences-dialog');
  // The menu's event reaches only a page that already follows it, which a page just opened or
  // reloaded may not yet do on a busy machine: ask until the dialog opens.
  const openPreferences = () =>
    until(async () => {
      await menu('open-preferences');
      return preferences.isVisible();
    }, 'the preferences to open');

  await check('Start at Login is offered on Linux and its checkbox turns the autostart entry on and off', async () => {
    await openPreferences();
    const box = page.getByLabel('Automatically launch Kendrivel when you log in');
    assert.equal(await box.isChecked(), false);
    const entryIs = (enabled) => until(async () => (await core('plugin:autostart|is_enabled')) === enabled, `the entry ${enabled ? 'written' : 'removed'}`);
    await box.check();
    await entryIs(true);
    await box.uncheck();
    await entryIs(false);
    await box.check();
    await entryIs(true);
    // A new page reads the setting back from the entry.
    await page.reload();
    await openPreferences();
    assert.equal(await box.isChecked(), true);
  });

  await check('the Keyboard tab has the global hotkey recorder', async () => {
    await page.getByTestId('preferences-tab-keyboard').click();
    const recorder = page.getByTestId('global-hotkey');
    await recorder.waitFor();
    assert.equal((await recorder.getByRole('heading').textContent()).trim(), 'Global Show Window Hotkey');
    await shot(page, 'preferences-global-hotkey');
  });

  await check('the global hotkey recorder records a combination, refuses one without a modifier and resets', async () => {
    const recorder = page.getByTestId('global-hotkey');
    const button = recorder.getByTestId('global-hotkey-button');
    const stored = async () => {
      const hotkey = await core('get_global_hotkey');
      return `${[...(hotkey.modifiers ?? [])].sort().join('+')}+${hotkey.key}`;
    };
    await button.click();
    await recorder.getByText('Press keys...').waitFor();
    // A modifier alone is still being held, not a combination.
    await page.keyboard.press('Shift');
    await page.keyboard.press('F9');
    await recorder.getByText('Global hotkeys require at least one modifier key').waitFor();
    await recorder.getByText('Press keys...').waitFor();
    await page.keyboard.press('Control+Shift+F9');
    await button.filter({ hasText: 'Ctrl + Shift + F9' }).waitFor();
    assert.equal(await recorder.getByText('Global hotkeys require').count(), 0, 'the refusal goes once recorded');
    await until(async () => (await stored()) === 'ctrl+shift+F9', 'the hotkey stored');

    // Escape ends a recording and keeps what was set; the recorder's key listener has gone.
    await button.click();
    await page.keyboard.press('Escape');
    await button.filter({ hasText: 'Ctrl + Shift + F9' }).waitFor();
    assert.equal(await preferences.count(), 1, 'Escape while recording leaves the dialog open');

    await recorder.getByRole('button', { name: 'Reset' }).click();
    await button.filter({ hasText: 'Ctrl + Alt + Space' }).waitFor();
    await until(async () => (await stored()) === 'alt+ctrl+ ', 'the default stored');
  });

  await check('a rebound shortcut goes back to its default by its own reset and by Reset All', async () => {
    const editor = page.getByTestId('keybinding-editor');
    const row = (action) => editor.locator(`[data-testid=keybinding-row][data-action=${action}]`);
    const rebind = async (action, keys, shown) => {
      await row(action).locator('button.binding').first().click();
      await row(action).getByText('Press a key...').waitFor();
      await page.keyboard.press(keys);
      await row(action).locator('button.binding').filter({ hasText: shown }).first().waitFor();
    };
    await rebind('openShortcutsOverlay', 'Control+Shift+U', 'Shift + Ctrl + U');
    await rebind('togglePreviewPane', 'Control+Shift+J', 'Shift + Ctrl + J');
    await until(async () => Object.keys(await core('get_keybindings')).sort().join() === 'openShortcutsOverlay,togglePreviewPane', 'both overrides stored');

    await row('openShortcutsOverlay').getByTitle('Reset to default').click();
    await until(async () => Object.keys(await core('get_keybindings')).join() === 'togglePreviewPane', 'one override left');
    // The core stores the reset before its answer reaches the page: wait for the row to follow.
    await until(async () => (await row('openShortcutsOverlay').getByTitle('Reset to default').count()) === 0, 'the reset button gone');
    await until(
      async () => (await row('openShortcutsOverlay').locator('button.binding').filter({ hasText: 'Shift + Ctrl + U' }).count()) === 0,
      'the default binding shown again',
    );

    await editor.getByRole('button', { name: 'Reset All' }).click();
    await until(async () => Object.keys(await core('get_keybindings')).length === 0, 'no override left');
    await until(async () => (await editor.getByTitle('Reset to default').count()) === 0, 'no reset button left');
    await page.keyboard.press('Escape');
    await preferences.waitFor({ state: 'detached' });
  });

  await check('About shows the application icon and says that no update service is configured', async () => {
    await menu('open-about');
    const about = page.getByTestId('about-dialog');
    await about.waitFor();
    const icon = await about.locator('img').evaluate((img) => ({ width: img.naturalWidth, height: img.naturalHeight }));
    assert.deepEqual(icon, { width: 256, height: 256 });
    await about.getByRole('button', { name: 'Check for Updates' }).click();
    const update = page.getByTestId('about-update');
    await update.getByRole('button', { name: 'Try Again' }).waitFor();
    assert.match(await update.textContent(), /Update check failed\s*Failed to build updater: updates are not configured in this build/);
    await shot(page, 'about-no-update-service');
    // Trying again gives the same answer, not a spinner that ends in silence.
    await update.getByRole('button', { name: 'Try Again' }).click();
    await update.getByRole('button', { name: 'Try Again' }).waitFor();
    assert.match(await update.textContent(), /updates are not configured in this build/);
  });

  assert.deepEqual(errors, []);
});
