// The main page's markup and style as the script relies on them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageHarness } from './harness.mjs';

const harness = pageHarness();

test('the page starts and loads its settings through the shell', async () => {
  const p = await harness.open();
  await p.waitForCall('load_settings');
  assert.equal(await p.page.title(), 'Halvmoor - Launcher Concept');
  assert.deepEqual(p.pageErrors, []);
  await p.close();
});

test('the settings-button lookup reaches the status-bar cog', async () => {
  const p = await harness.open();
  const inBar = await p.page.evaluate(() => document.getElementById('settings-button').closest('.server-status-bar') !== null);
  assert.equal(inBar, true);
  await p.close();
});
