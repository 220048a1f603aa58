// The settings panel: load into the panel, the fallback record, local
// storage, Save's record, the failure dialogs and the folder check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageHarness, defaultSettings, defaultGameFolder } from './harness.mjs';

const harness = pageHarness();

const storage = (p) =>
  p.page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
const settingsLoaded = (p) => p.waitForLog('Settings loaded successfully from backend');
const dialogs = async (p) => (await p.calls('Dialog.message')).map((c) => c.args);

async function openPanelAndSave(p) {
  await p.page.click('#settings-button');
  await p.page.waitForSelector('#settings-panel-overlay.active');
  await p.page.click('#save-settings');
}

test('a loaded record fills the panel and local storage; Save sends the fixed fields back', async () => {
  const p = await harness.open({
    commands: {
      load_settings: () =>
        defaultSettings({ game_path: '/games/orvanth', language: 'fr', win10_mouse_fix: false, background_preference: 'image' }),
    },
  });
  await settingsLoaded(p);
  assert.equal(await p.page.inputValue('#game-path-input'), '/games/orvanth');
  assert.equal(await p.page.isChecked('#win10-mouse-fix-toggle'), false);
  assert.equal(await p.page.getAttribute('.language-option[data-language="en"]', 'class'), 'language-option active');
  assert.deepEqual(await storage(p), {
    drav_language_preference_84: 'en',
    drav_architecture_preference_84: '32',
    drav_game_path_84: '/games/orvanth',
    drav_developer_mode_84: 'false',
    drav_win10_mouse_fix_84: 'false',
    drav_background_preference_84: 'image',
  });

  const before = Date.now();
  await openPanelAndSave(p);
  const saved = (await p.waitForCall('save_settings')).args.settings;
  assert.equal(saved.language, 'en');
  assert.equal(saved.architecture, '32');
  assert.equal(saved.game_path, '/games/orvanth');
  assert.equal(saved.dev_mode, false);
  assert.equal(saved.win10_mouse_fix, false);
  assert.equal(saved.background_preference, 'image');
  assert.equal(saved.auto_update, true);
  assert.ok(saved.last_check >= before - 1000 && saved.last_check <= Date.now() + 1000, String(saved.last_check));
  assert.equal(saved.username, null);
  assert.equal(saved.server_ip, null);
  assert.equal(saved.server_port, null);
  await p.waitForEmit('settings_updated');
  // The toast leaves on its own timer: read it through the handle that saw it shown.
  const toast = await p.page.waitForSelector('.save-notification.show');
  assert.equal(await toast.textContent(), 'Settings saved successfully');
  // The closed overlay is hidden, so wait for the class, not for visibility.
  await p.page.waitForSelector('#settings-panel-overlay:not(.active)', { state: 'attached' });
  // The log folder lookup is refused, so no debug copy is written.
  assert.equal((await p.calls('Fs.writeTextFile')).length, 0);
  await p.waitForLog('Failed to write settings log file:');
  await p.close();
});

test('architectures the panel cannot show mark nothing, and Save then writes 32', async () => {
  for (const architecture of ['', '64']) {
    const p = await harness.open({ commands: { load_settings: () => defaultSettings({ architecture }) } });
    await settingsLoaded(p);
    assert.equal(await p.page.locator('.architecture-option.active').count(), 0);
    await openPanelAndSave(p);
    assert.equal((await p.waitForCall('save_settings')).args.settings.architecture, '32');
    await p.close();
  }
});

test('a failing load shows the fallback record; an empty folder saves the default folder', async () => {
  const p = await harness.open({
    commands: {
      load_settings: () => {
        throw 'settings file unreadable';
      },
    },
  });
  await p.waitForLog('Error loading settings from backend: settings file unreadable');
  assert.equal(await p.page.inputValue('#game-path-input'), defaultGameFolder);
  assert.equal((await storage(p)).drav_background_preference_84, 'video');
  await p.page.click('#settings-button');
  await p.page.waitForSelector('#settings-panel-overlay.active');
  await p.page.fill('#game-path-input', '');
  await p.page.click('#save-settings');
  assert.equal((await p.waitForCall('save_settings')).args.settings.game_path, defaultGameFolder);
  await p.close();
});

test('the default folder is the one the back end names; without an answer it stays empty', async () => {
  const named = await harness.open({
    commands: {
      get_default_game_path: () => '/data/player/Orvanth 8.4',
      load_settings: () => {
        throw 'settings file unreadable';
      },
    },
  });
  await named.waitForLog('Error loading settings from backend: settings file unreadable');
  assert.equal(await named.page.inputValue('#game-path-input'), '/data/player/Orvanth 8.4');
  await named.close();

  const p = await harness.open({
    commands: {
      get_default_game_path: () => {
        throw "Could not determine the user's data folder";
      },
      load_settings: () => {
        throw 'settings file unreadable';
      },
    },
  });
  await p.waitForLog("Could not get the default game folder: Could not determine the user's data folder");
  await p.waitForLog('Error loading settings from backend: settings file unreadable');
  assert.equal(await p.page.inputValue('#game-path-input'), '');
  await p.close();
});

test('a failing save shows the settings error dialog and keeps the panel open', async () => {
  const p = await harness.open({
    commands: {
      save_settings: () => {
        throw 'disk full';
      },
    },
  });
  await settingsLoaded(p);
  await openPanelAndSave(p);
  await p.waitForCall('Dialog.message');
  assert.deepEqual(await dialogs(p), [{ message: 'Error saving settings', title: 'Settings Error', kind: 'error' }]);
  await p.waitForLog('Error saving settings to backend: disk full');
  assert.equal(await p.page.locator('#settings-panel-overlay.active').count(), 1);
  assert.equal((await p.emitted('settings_updated')).length, 0);
  await p.close();
});

test('Browse: cancelled, invalid folder and valid folder', async () => {
  const cases = [
    {
      name: 'cancelled dialog',
      select: () => {
        throw 'no folder selected';
      },
      dialog: { message: 'Error selecting game folder', title: 'Folder Selection Error', kind: 'error' },
      field: '/kept',
    },
    {
      // ask_confirmation names no back-end command, so the check always ends in the warning.
      name: 'folder without a client',
      select: () => '/not/a/game',
      verify: false,
      dialog: { message: 'The selected folder does not appear to be a valid ZEPH installation.', title: 'Invalid Game Path', kind: 'warning' },
      field: '/kept',
    },
    { name: 'game folder', select: () => '/real/game', verify: true, dialog: null, field: '/real/game' },
  ];
  for (const c of cases) {
    const p = await harness.open({
      commands: {
        load_settings: () => defaultSettings({ game_path: '/kept' }),
        select_game_folder: c.select,
        verify_game_path: () => c.verify,
      },
    });
    await settingsLoaded(p);
    await p.page.click('#settings-button');
    await p.page.click('#browse-button');
    if (c.dialog) {
      await p.waitForCall('Dialog.message');
      assert.deepEqual(await dialogs(p), [c.dialog], c.name);
    } else {
      await p.waitForCall('verify_game_path');
      await p.page.waitForFunction(() => document.getElementById('game-path-input').value === '/real/game');
    }
    assert.equal(await p.page.inputValue('#game-path-input'), c.field, c.name);
    if (c.verify === false) {
      assert.deepEqual((await p.calls('ask_confirmation'))[0].args, {
        message: 'The selected folder does not appear to be a valid ZEPH installation. Use it anyway?',
        title: 'Invalid Game Path',
      });
      assert.deepEqual((await p.calls('verify_game_path'))[0].args, { path: '/not/a/game' });
    }
    assert.equal((await p.calls('save_settings')).length, 0, 'Browse never saves');
    await p.close();
  }
});

test('the panel toggles with the cog and closes on the overlay and the close button', async () => {
  const p = await harness.open();
  await settingsLoaded(p);
  const opened = () => p.page.waitForSelector('#settings-panel-overlay.active');
  const closed = () => p.page.waitForSelector('#settings-panel-overlay:not(.active)', { state: 'attached' });
  await p.page.click('#settings-button');
  await opened();
  await p.page.click('#close-settings');
  await closed();
  // The fading overlay still covers the cog until it is hidden.
  await p.page.waitForSelector('#settings-panel-overlay', { state: 'hidden' });
  await p.page.click('#settings-button');
  await opened();
  await p.page.mouse.click(100, 400);
  await closed();
  await p.close();
});
