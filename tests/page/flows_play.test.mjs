// The PLAY flow: verification under the patching screen, the game start, the
// launch error dialog and the button's states through the game's exit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageHarness, playerSettings, defaultGameFolder } from './harness.mjs';

const harness = pageHarness();
const readyPage = (answers = {}) => harness.openStarted({ install_game: 'pending', ...answers });

const playText = (p) => p.text('#launchButton');
const hasClass = (p, sel, cls) => p.page.locator(sel).first().evaluate((e, c) => e.classList.contains(c), cls);

test('PLAY verifies under the patching screen, then starts the game with the panel settings', async () => {
  const p = await readyPage();
  await p.click('#launchButton');
  const installs = await p.calls('install_game');
  assert.deepEqual(installs.map((c) => c.args), [{ installPath: '/games/orvanth' }]);
  assert.equal(await p.display('#patchingSplash'), 'flex');
  assert.equal(await p.display('.launcher-container'), 'none');
  assert.equal(await p.text('#patchingSplashStatus'), 'Verifying game files...');
  assert.equal(await playText(p), 'PLAY');
  // No progress shown during the verification.
  await p.fire('install_progress', 'Checking data/a.pak');
  await p.fire('install_percent', 40);
  assert.equal(await p.text('#patchingSplashStatus'), 'Verifying game files...');
  assert.equal(await (await p.calls('launch_game_with_settings')).length, 0);

  await p.fire('install_complete', 'done');
  assert.equal(await p.display('#patchingSplash'), 'none');
  await p.settleCall('install_game', { value: null });
  const launches = await p.calls('launch_game_with_settings');
  assert.equal(launches.length, 1);
  assert.equal(launches[0].args.settings.game_path, '/games/orvanth');
  assert.equal(launches[0].args.settings.language, 'en');
  assert.equal(await hasClass(p, '#launchButton', 'launching'), true);
  await p.close();
});

test('PLAY with an empty folder field uses the default folder for the check and the start', async () => {
  const p = await readyPage({ load_settings: { value: { ...playerSettings(), game_path: '' } } });
  assert.equal(await p.page.inputValue('#game-path-input'), '');
  await p.click('#launchButton');
  await p.settleCall('install_game', { value: null });
  const [install] = await p.calls('install_game');
  assert.equal(install.args.installPath, defaultGameFolder);
  const [launch] = await p.calls('launch_game_with_settings');
  assert.equal(launch.args.settings.game_path, defaultGameFolder);
  await p.close();
});

test('a second click while the first is being accepted is ignored', async () => {
  const p = await readyPage();
  await p.page.evaluate(() => {
    const b = document.getElementById('launchButton');
    b.click();
    b.click();
  });
  await p.settle();
  assert.equal((await p.calls('install_game')).length, 1);
  assert.ok(await p.hasLog('[DEBUG] Game launch already in progress, ignoring click'));
  await p.close();
});

test('a failed verification hides the patching screen and frees the button', async () => {
  const p = await readyPage();
  await p.click('#launchButton');
  await p.settleCall('install_game', { error: 'Failed to download manifest: HTTP 503 Service Unavailable' });
  assert.equal(await p.display('#patchingSplash'), 'none');
  assert.notEqual(await p.display('.launcher-container'), 'none');
  assert.equal(await playText(p), 'PLAY');
  assert.equal(await hasClass(p, '#launchButton', 'launching'), false);
  assert.ok(
    await p.hasLog(
      '[DEBUG] Error in launch button click handler: Failed to download manifest: HTTP 503 Service Unavailable',
      'error',
    ),
  );
  assert.equal((await p.calls('launch_game_with_settings')).length, 0);
  // The lock is free: the next click verifies again.
  await p.click('#launchButton');
  assert.equal((await p.calls('install_game')).length, 2);
  await p.close();
});

const launchErrors = [
  {
    error: '{"status":"error","message":"invalid game path: /x"}',
    title: 'Invalid game installation path',
    details:
      'Please check your game path in the settings panel. The specified directory does not contain a valid ZEPH installation.',
  },
  {
    error: '{"status":"error","message":"Game executable not found: /g/Bin32/zeph.bin"}',
    title: 'Game executable not found',
    details:
      'The ZEPH executable (zeph.bin) could not be found in the specified directory. Make sure your game is properly installed.',
  },
  {
    error: '{"status":"error","message":"Failed to start: permission denied (os error 13)"}',
    title: 'Permission denied',
    details:
      "The launcher doesn't have sufficient permissions to launch the game. Try running the launcher as administrator.",
  },
  // Case-sensitive: "Invalid" alone does not satisfy the "invalid" test.
  {
    error: 'Invalid path <b>x</b>',
    title: 'An unknown error occurred when launching the game.',
    details: 'Invalid path <b>x</b>',
  },
];

for (const row of launchErrors) {
  test(`launch error dialog: ${row.title} for ${row.error}`, async () => {
    const p = await readyPage({ install_game: { value: null }, launch_game_with_settings: { error: row.error } });
    await p.click('#launchButton');
    assert.equal(await p.page.locator('.error-dialog').count(), 1);
    assert.equal(await p.text('.error-dialog h3'), 'Launch Error');
    assert.equal(await p.text('.error-title'), row.title);
    assert.equal(await p.text('.error-details'), row.details);
    // Texts go in as text: no element comes from the error.
    assert.equal(await p.page.locator('.error-details b').count(), 0);
    assert.equal(await playText(p), 'PLAY');
    assert.equal(await hasClass(p, '#launchButton', 'launching'), false);
    assert.ok(await p.hasLog(`Error launching game: ${row.error}`, 'error'));
    assert.ok(await p.hasLog('Game launch lock released due to error', 'warning'));
    await p.click('.error-close-btn');
    assert.equal(await p.page.locator('.error-dialog').count(), 0);
    await p.close();
  });
}

test('"Open Settings" removes the dialog with its style and opens the settings panel', async () => {
  const p = await readyPage({ install_game: { value: null }, launch_game_with_settings: { error: 'boom' } });
  const styles = await p.page.locator('style').count();
  await p.click('#launchButton');
  assert.equal(await p.page.locator('style').count(), styles + 1);
  await p.click('.error-settings-btn');
  assert.equal(await p.page.locator('.error-dialog').count(), 0);
  assert.equal(await p.page.locator('style').count(), styles);
  assert.equal(await hasClass(p, '#settings-panel-overlay', 'active'), true);
  await p.close();
});

test('the button reads "Play" after the game exits, "Update & Play" when the last check found files', async () => {
  const needs = {
    value: {
      needs_update: true,
      files_to_update: [{ path: 'data/a.pak', name: 'a.pak', size: 5, hash: 'x', version: null, timestamp: 0 }],
      total_update_size: 5,
      reasons: { 'data/a.pak': 'missing' },
    },
  };
  const p = await readyPage({ install_game: { value: null } });
  await p.click('#launchButton');
  assert.equal(await playText(p), 'LAUNCHING...');
  await p.fire('game-exited');
  assert.equal(await playText(p), 'Play');
  assert.equal(await hasClass(p, '#launchButton', 'launching'), false);
  assert.ok(await p.hasLog('Game process exited. Attempting to reset play button.'));

  // The silent check runs every five minutes and fills the download state.
  await p.setAnswer('check_manifest_for_updates', needs);
  await p.tick(300000);
  assert.deepEqual((await p.calls('check_manifest_for_updates')).at(-1).args, { gamePath: '/games/orvanth' });
  await p.click('#launchButton');
  await p.fire('game-exited');
  assert.equal(await playText(p), 'Update & Play');
  await p.close();
});
