// The start-up order with its safety timer and the delayed anti-cheat start,
// the blank-screen watch with its report, and the manifest probe shortcut.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageHarness, playerSettings } from './harness.mjs';

const harness = pageHarness();

const indexOf = (list, item, from = 0) => {
  const i = list.indexOf(item, from);
  assert.ok(i >= 0, `${item} missing from ${JSON.stringify(list)}`);
  return i;
};

test('start-up calls settings, news, the repair, then the updater; the anti-cheat start comes at 8 s', async () => {
  const p = await harness.openFlow({
    load_settings: { value: { ...playerSettings(), auto_update: true } },
    install_game: 'pending',
  });
  await p.settle();
  let order = await p.commandOrder();
  const settings = indexOf(order, 'load_settings');
  const news = indexOf(order, 'fetch_news', settings);
  const repair = indexOf(order, 'install_game', news);
  assert.ok(settings < news && news < repair);
  // The later steps wait for the repair: no interval, no updater yet.
  assert.ok(!(await p.emitted()).some((e) => e.event === 'hml-updater-check'));
  await p.tick(7900);
  assert.equal((await p.calls('initialize_anticheat')).length, 0);
  await p.tick(100);
  assert.deepEqual((await p.calls('initialize_anticheat')).map((c) => c.args), [{ gamePath: '/games/orvanth' }]);
  assert.ok(await p.hasLog('Anti-cheat system initialized successfully after delay', 'success'));

  await p.settleCall('install_game', { value: null });
  await p.tick(2000);
  assert.ok(await p.hasLog('Orvanth initialized successfully', 'success'));
  order = await p.commandOrder();
  assert.equal(order.filter((c) => c === 'get_servers_status').length, 0, 'no status check at start-up');
  await p.close();
});

test('the 15 s safety timer fires only when start-up stalls, and start-up then goes on', async () => {
  const quick = await harness.openFlow();
  await quick.settle();
  await quick.tick(16000);
  assert.ok(!(await quick.hasLog('Initialization timeout reached - forcing UI to show', 'warning')));
  await quick.close();

  const p = await harness.openFlow({
    load_settings: { value: { ...playerSettings(), auto_update: true } },
    install_game: 'pending',
  });
  await p.settle();
  await p.page.evaluate(() => {
    document.body.style.opacity = '0';
  });
  await p.tick(14900);
  assert.ok(!(await p.hasLog('Initialization timeout reached - forcing UI to show', 'warning')));
  await p.tick(100);
  assert.ok(await p.hasLog('Initialization timeout reached - forcing UI to show', 'warning'));
  assert.deepEqual(
    await p.page.evaluate(() => [document.body.style.opacity, document.body.style.visibility]),
    ['1', 'visible'],
  );
  await p.settleCall('install_game', { value: null });
  await p.tick(2000);
  assert.ok(await p.hasLog('Orvanth initialized successfully', 'success'));
  await p.close();
});

test('the anti-cheat start: minimal without a folder, minimal as fallback when settings fail', async () => {
  const noFolder = await harness.openFlow({ load_settings: { value: { ...playerSettings(), game_path: '' } } });
  await noFolder.settle();
  await noFolder.tick(8000);
  assert.equal((await noFolder.calls('initialize_anticheat')).length, 0);
  assert.equal((await noFolder.calls('initialize_anticheat_minimal')).length, 1);
  assert.ok(await noFolder.hasLog('No game path found in settings, initializing minimal anti-cheat', 'warning'));
  assert.ok(await noFolder.hasLog('Minimal anti-cheat system initialized successfully', 'success'));
  await noFolder.close();

  const failing = await harness.openFlow();
  await failing.settle();
  await failing.setAnswer('load_settings', { error: 'Failed to read settings' });
  await failing.tick(8000);
  assert.equal((await failing.calls('initialize_anticheat_minimal')).length, 1);
  assert.ok(await failing.hasLog('Failed to initialize anti-cheat after delay: Failed to read settings', 'error'));
  assert.ok(await failing.hasLog('Fallback anti-cheat initialization successful', 'success'));
  await failing.close();
});

test('an overlay shown at the 5 s check produces the diagnostic report; later checks only log', async () => {
  const p = await harness.openFlow({ install_game: 'pending' }, { heap: { usedJSHeapSize: 31457280, totalJSHeapSize: 52428800 } });
  await p.settle();
  await p.click('#main-install-game-button');
  await p.tick(2000);
  assert.ok(await p.hasLog('Initial white screen check failed - potential UI issue detected', 'warning'));
  await p.tick(3000);
  assert.ok(await p.hasLog('White screen detected: Launcher container hidden', 'error'));
  assert.ok(await p.hasLog('Auto-diagnostic detected potential white screen issue', 'warning'));
  const lines = await p.messages('console');
  const start = indexOf(lines, '=== DIAGNOSTIC REPORT ===');
  assert.equal(lines[start + 2], '=== END DIAGNOSTIC REPORT ===');
  const report = JSON.parse(lines[start + 1]);
  assert.deepEqual(Object.keys(report), [
    'timestamp',
    'launcher_version',
    'webview_status',
    'anticheat_status',
    'memory_usage',
    'running_processes',
    'errors',
    'recommendations',
  ]);
  assert.equal(report.launcher_version, '8.4');
  assert.equal(report.webview_status, 'healthy');
  assert.equal(report.anticheat_status, 'running');
  assert.deepEqual(report.running_processes, ['init\nhmlauncher']);
  assert.equal(report.memory_usage, 'Used: 30MB, Total: 50MB');
  assert.ok(await p.hasLog('WebView Status: healthy'));
  const hidden = (await p.messages('error')).filter((m) => m === 'White screen detected: Launcher container hidden').length;
  await p.tick(30000);
  const after = (await p.messages('error')).filter((m) => m === 'White screen detected: Launcher container hidden').length;
  assert.equal(after, hidden + 1);
  assert.equal((await p.messages('console')).filter((m) => m === '=== DIAGNOSTIC REPORT ===').length, 1);
  await p.close();
});

test('no report when the page is shown at the 5 s check', async () => {
  const p = await harness.openFlow();
  await p.settle();
  await p.tick(5000);
  assert.ok(await p.hasLog('White screen check passed'));
  assert.ok(!(await p.messages('console')).includes('=== DIAGNOSTIC REPORT ==='));
  await p.close();
});

// Each row: command answers, then the report's expected fields.
const reports = [
  {
    name: 'failing commands',
    answers: { get_anticheat_status: { error: 'no monitor' }, list_running_processes: { error: 'ps failed' } },
    anticheat: 'not running',
    errors: ['Anti-cheat not running: no monitor', 'Could not get process list: ps failed'],
    recommendations: [
      'Anti-cheat is not running. This may indicate initialization issues.',
      'Errors detected. Check the logs for more details.',
    ],
  },
  {
    name: 'an empty anti-cheat answer',
    answers: { get_anticheat_status: { value: null } },
    anticheat: 'not running',
    errors: [],
    recommendations: ['Anti-cheat is not running. This may indicate initialization issues.'],
  },
  {
    name: 'a script heap above 500 MB',
    answers: {},
    heap: { usedJSHeapSize: 600 * 1048576 + 1, totalJSHeapSize: 700 * 1048576 },
    memory: 'Used: 600MB, Total: 700MB',
    anticheat: 'running',
    errors: [],
    recommendations: ['High memory usage detected. Consider restarting the launcher.'],
  },
  {
    name: 'everything answering',
    answers: {},
    memory: 'unknown',
    anticheat: 'running',
    errors: [],
    recommendations: ['System appears healthy. If experiencing issues, try restarting the launcher.'],
  },
];

for (const row of reports) {
  test(`diagnostic recommendations with ${row.name}`, async () => {
    const p = await harness.openFlow({ install_game: 'pending', ...row.answers }, { heap: row.heap });
    await p.settle();
    await p.click('#main-install-game-button');
    await p.tick(5000);
    const lines = await p.messages('console');
    const report = JSON.parse(lines[indexOf(lines, '=== DIAGNOSTIC REPORT ===') + 1]);
    assert.equal(report.anticheat_status, row.anticheat);
    if (row.memory) assert.equal(report.memory_usage, row.memory);
    assert.deepEqual(report.errors, row.errors);
    assert.deepEqual(report.recommendations, row.recommendations);
    if (row.errors.length) assert.ok(await p.hasLog(`Errors found: ${row.errors.join(', ')}`, 'error'));
    assert.ok(await p.hasLog(`Recommendations: ${row.recommendations.join(', ')}`));
    await p.close();
  });
}

test('Ctrl+Shift+T runs the manifest probe and shows its answer or failure', async () => {
  const p = await harness.openFlow();
  await p.settle();
  await p.page.keyboard.press('Control+Shift+T');
  await p.settle();
  assert.equal((await p.calls('test_manifest_access')).length, 1);
  assert.deepEqual(await p.alerts(), ['Manifest test result: manifest ok']);
  assert.ok((await p.messages('console')).includes('Testing manifest access...'));
  await p.page.keyboard.press('Control+T');
  await p.settle();
  assert.equal((await p.calls('test_manifest_access')).length, 1, 'Shift is required');
  await p.setAnswer('test_manifest_access', { error: 'Failed to download manifest' });
  await p.page.keyboard.press('Control+Shift+T');
  await p.settle();
  assert.deepEqual((await p.alerts()).at(-1), 'Manifest test failed: Failed to download manifest');
  await p.close();
});
