// Install or Repair under the installation overlay, the start-up repair and
// the silent game-file check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageHarness, playerSettings } from './harness.mjs';

const harness = pageHarness();
const readyPage = (answers = {}) => harness.openStarted({ install_game: 'pending', ...answers });

// Install or Repair, then the frames in which the overlay is drawn before the install starts.
async function clickInstall(p) {
  await p.click('#main-install-game-button');
  await p.tick(100);
}

// The off-window row and version block: below the visible window.
const outOfSight = (p) =>
  p.page.evaluate(() =>
    ['.action-buttons', '.version-info'].every((sel) => document.querySelector(sel).getBoundingClientRect().top >= innerHeight),
  );

const style = (p, sel, prop) => p.page.locator(sel).first().evaluate((e, k) => e.style[k], prop);

test('Install or Repair stores the folder, shows the progress and finishes on install_complete', async () => {
  const p = await readyPage();
  assert.ok(await outOfSight(p));
  await p.click('#main-install-game-button');
  // The overlay is up and drawn before the install starts.
  assert.equal(await p.display('#installOverlay'), 'flex');
  assert.equal((await p.calls('install_game')).length, 0);
  assert.ok(await outOfSight(p), 'the off-window rows stay out of sight while the launcher area is hidden');
  await p.tick(100);
  const [save] = await p.calls('save_settings');
  assert.deepEqual(save.args.settings, { ...playerSettings(), game_path: '/games/new' });
  assert.equal(await p.page.inputValue('#game-path-input'), '/games/new');
  assert.deepEqual((await p.calls('install_game')).map((c) => c.args), [{ installPath: '/games/new' }]);
  assert.equal(await p.display('#installOverlay'), 'flex');
  assert.equal(await p.display('.launcher-container'), 'none');
  assert.equal(await p.text('#installFileName'), 'Preparing installation...');

  await p.fire('install_percent', 42);
  await p.fire('install_progress', 'Downloading <i>data/a.pak</i>');
  assert.equal(await style(p, '#installProgressBar', 'width'), '42%');
  assert.equal(await p.text('#installPercentage'), '42%');
  assert.equal(await p.text('#installFileName'), 'Downloading <i>data/a.pak</i>');
  assert.equal(await p.page.locator('#installFileName i').count(), 0);

  const checksBefore = (await p.calls('check_manifest_for_updates')).length;
  await p.fire('install_complete', 'Installation complete');
  await p.settleCall('install_game', { value: null });
  assert.equal(await p.display('#installOverlay'), 'none');
  assert.notEqual(await p.display('.launcher-container'), 'none');
  assert.ok(await p.hasLog('Game installation completed successfully!', 'success'));
  assert.equal((await p.calls('check_manifest_for_updates')).length, checksBefore + 1);
  // The relaunch request goes to the shell and its refusal is ignored.
  if (harness.shellOffers('relaunch')) assert.ok(await p.askedRelaunch(), 'relaunch asked of the shell');
  assert.equal(await p.text('#launchButton'), 'PLAY');
  // The flow can start again.
  await clickInstall(p);
  assert.equal((await p.calls('install_game')).length, 2);
  await p.close();
});

test('a cancelled folder dialog or an empty answer starts nothing', async () => {
  const p = await readyPage({ select_game_folder: { error: 'Selection canceled' } });
  await p.click('#main-install-game-button');
  assert.equal((await p.calls('save_settings')).length, 0);
  assert.equal((await p.calls('install_game')).length, 0);
  assert.deepEqual(await p.alerts(), []);

  await p.setAnswer('select_game_folder', { value: '' });
  await p.click('#main-install-game-button');
  assert.deepEqual(await p.alerts(), ['You must select a folder to install the game.']);
  assert.equal((await p.calls('install_game')).length, 0);
  assert.equal(await p.display('#installOverlay'), 'none');
  await p.close();
});

test('a failed installation shows its text in red for 5 s; the red stays for the next run', async () => {
  const p = await readyPage();
  await clickInstall(p);
  await p.settleCall('install_game', { error: 'Failed to download manifest: timeout' });
  assert.equal(await p.text('#installFileName'), 'Installation failed: Failed to download manifest: timeout');
  assert.equal(await style(p, '#installFileName', 'color'), 'rgb(255, 68, 68)');
  assert.ok(await p.hasLog('Installation failed: Failed to download manifest: timeout', 'error'));
  await p.tick(4900);
  assert.equal(await p.display('#installOverlay'), 'flex');
  // Still in progress until the overlay hides.
  await p.click('#main-install-game-button');
  assert.equal((await p.calls('install_game')).length, 1);
  await p.tick(200);
  assert.equal(await p.display('#installOverlay'), 'none');
  await clickInstall(p);
  assert.equal((await p.calls('install_game')).length, 2);
  assert.equal(await style(p, '#installFileName', 'color'), 'rgb(255, 68, 68)');
  await p.close();
});

test('Cancel hides the overlay at once and ignores the run\'s later events', async () => {
  const p = await readyPage();
  await clickInstall(p);
  await p.fire('install_percent', 10);
  await p.click('#cancelInstallButton');
  assert.equal(await p.display('#installOverlay'), 'none');
  assert.ok(await p.hasLog('Installation cancelled by user', 'warning'));
  const checks = (await p.calls('check_manifest_for_updates')).length;
  await p.fire('install_percent', 80);
  await p.fire('install_progress', 'late');
  await p.fire('install_complete', 'done');
  await p.settleCall('install_game', { value: null });
  assert.equal(await style(p, '#installProgressBar', 'width'), '10%');
  assert.notEqual(await p.text('#installFileName'), 'late');
  assert.equal((await p.calls('check_manifest_for_updates')).length, checks);
  assert.ok(!(await p.askedRelaunch()));
  assert.ok(!(await p.hasLog('Game installation completed successfully!', 'success')));
  await p.close();
});

test('a second Install or Repair while one runs is refused with a warning', async () => {
  const p = await readyPage();
  await clickInstall(p);
  await p.click('#main-install-game-button');
  assert.equal((await p.calls('install_game')).length, 1);
  assert.ok(await p.hasLog('Installation already in progress', 'warning'));
  await p.close();
});

test('start-up repair with auto_update on runs under the patching screen with its progress', async () => {
  const p = await harness.openFlow({
    load_settings: { value: { ...playerSettings(), auto_update: true } },
    install_game: 'pending',
  });
  await p.settle();
  assert.deepEqual((await p.calls('install_game')).map((c) => c.args), [{ installPath: '/games/orvanth' }]);
  assert.equal(await p.display('#patchingSplash'), 'flex');
  assert.equal(await p.text('#patchingSplashStatus'), 'Downloading manifest and checking files...');
  assert.equal(await style(p, '#patchingSplashProgressBar', 'width'), '10%');
  await p.fire('install_percent', 55);
  assert.equal(await style(p, '#patchingSplashProgressBar', 'width'), '55%');
  await p.fire('install_progress', 'Repairing data/b.pak');
  assert.equal(await p.text('#patchingSplashStatus'), 'Repairing data/b.pak');
  // Steps after the repair wait for it.
  assert.ok(!(await p.hasLog('Orvanth initialized successfully', 'success')));

  await p.settleCall('install_game', { value: null });
  assert.equal(await p.text('#patchingSplashStatus'), 'All files verified and repaired!');
  assert.equal(await style(p, '#patchingSplashProgressBar', 'width'), '100%');
  await p.tick(2000);
  assert.equal(await p.display('#patchingSplash'), 'none');
  assert.equal(await p.listenerCount('install_percent'), 1, 'only the installation service listens on');
  assert.ok(await p.hasLog('Auto-patch: Install/repair process completed successfully', 'success'));
  assert.ok(await p.hasLog('=== AUTO-PATCH ON STARTUP FINISHED ==='));
  assert.ok(await p.hasLog('Orvanth initialized successfully', 'success'));
  await p.close();
});

test('start-up repair is skipped with auto_update off or without a folder, without the closing line', async () => {
  for (const [settings, line, level] of [
    [{ auto_update: false }, 'Auto-patch: Auto-update is disabled in settings, skipping auto-patch', 'info'],
    [{ auto_update: true, game_path: '' }, 'Auto-patch: No game path configured, skipping auto-patch', 'warning'],
  ]) {
    const p = await harness.openFlow({ load_settings: { value: { ...playerSettings(), ...settings } } });
    await p.settle();
    assert.equal((await p.calls('install_game')).length, 0);
    assert.ok(await p.hasLog(line, level), line);
    assert.ok(!(await p.hasLog('=== AUTO-PATCH ON STARTUP FINISHED ===')));
    assert.ok(await p.hasLog('autoPatchOnStartup completed'));
    await p.close();
  }
});

test('a failed start-up repair explains a manifest download failure and lets start-up go on', async () => {
  for (const [error, warning] of [
    [
      'Failed to download manifest: HTTP request failed',
      'Auto-patch failed to download manifest - check your internet connection. You can manually repair by clicking Install Game.',
    ],
    ['disk full', 'Auto-patch failed, but launcher will continue. You can manually repair by clicking Install Game.'],
  ]) {
    const p = await harness.openFlow({
      load_settings: { value: { ...playerSettings(), auto_update: true } },
      install_game: { error },
    });
    await p.settle();
    assert.equal(await p.display('#patchingSplash'), 'none');
    assert.ok(await p.hasLog(`Auto-patch failed: ${error}`, 'error'));
    assert.ok(await p.hasLog(warning, 'warning'));
    assert.ok(await p.hasLog('=== AUTO-PATCH ON STARTUP FINISHED ==='));
    assert.equal(await p.text('#launchButton'), 'PLAY');
    assert.ok(await p.hasLog('Orvanth initialized successfully', 'success'));
    await p.close();
  }
});

test('the silent check fills the download state and keeps it when a later check fails', async () => {
  const files = [{ path: 'data/a.pak', name: 'a.pak', size: 7, hash: 'h', version: null, timestamp: 0 }];
  const p = await readyPage({
    install_game: { value: null },
    check_manifest_for_updates: { value: { needs_update: true, files_to_update: files, total_update_size: 7, reasons: {} } },
  });
  await p.tick(300000);
  assert.ok(await p.hasLog('=== checkForUpdates called (silent: true) ==='));
  assert.ok(await p.hasLog('checkForUpdates: Update system enabled: true'));
  assert.ok(await p.hasLog('  - files_to_update count: 1'));
  assert.ok(await p.hasLog('  - total_update_size: 7'));
  await p.setAnswer('check_manifest_for_updates', { error: 'Failed to download manifest' });
  await p.tick(300000);
  assert.equal((await p.calls('check_manifest_for_updates')).length, 2);
  // Still "update available" from the first check.
  await p.click('#launchButton');
  await p.fire('game-exited');
  assert.equal(await p.text('#launchButton'), 'Update & Play');
  await p.close();
});
