// The launcher update notice over the shell updater's events, and the version block.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageHarness, playerAnswers } from './harness.mjs';

const harness = pageHarness();

// The updater's names come from the shell's page module; without them the page
// only logs a failed check, and these cases wait for that module.
const updaterTest = (name, body) =>
  test(name, async (t) => {
    if (!harness.shellOffers('updaterEvents')) {
      t.skip('the shell module offers no updaterEvents');
      return;
    }
    await body(t);
  });

const CHECK = 'hml-updater-check';
const INSTALL = 'hml-updater-install';
const AVAILABLE = 'hml-updater-update-available';
const STATUS = 'hml-updater-status';

const readyPage = () => harness.openStarted();

const emittedNames = async (p) => (await p.emitted()).map((e) => e.event);

updaterTest('the first check is sent 10 s after start-up; "UPTODATE" shows no notice', async () => {
  const p = await readyPage();
  await p.tick(9000);
  assert.ok(!(await emittedNames(p)).includes(CHECK));
  await p.tick(1000);
  assert.ok((await emittedNames(p)).includes(CHECK));
  assert.equal((await p.emitted()).find((e) => e.event === CHECK).payload, null);
  await p.fire(STATUS, { status: 'PENDING', error: null });
  assert.ok(!(await p.hasLog('Launcher is up to date')));
  await p.fire(STATUS, { status: 'UPTODATE', error: null });
  assert.ok(await p.hasLog('Launcher is up to date'));
  assert.equal(await p.page.locator('.update-notification').count(), 0);
  assert.equal(await p.listenerCount(STATUS), 0, 'the status listener is removed');
  await p.close();
});

updaterTest('an updater error ends the check with an error line and no notice', async () => {
  const p = await readyPage();
  await p.tick(10000);
  await p.fire(STATUS, { status: 'ERROR', error: 'signature mismatch' });
  assert.ok(await p.hasLog('Failed to check for launcher updates: signature mismatch', 'error'));
  assert.equal(await p.page.locator('.update-notification').count(), 0);
  await p.close();
});

updaterTest('an offered update shows the notice with its notes as text; "Later" removes it', async () => {
  const p = await readyPage();
  await p.tick(10000);
  await p.fire(AVAILABLE, { version: '0.2.0', date: '2026-12-01', body: 'Fixes <b>things</b>' });
  assert.ok(await p.hasLog('Launcher update available: 0.2.0'));
  const notice = p.page.locator('#launcher-update-notification');
  assert.equal(await notice.count(), 1);
  assert.equal(await p.text('.update-notification h3'), '🚀 Launcher Update Available!');
  assert.equal(await p.text('.update-notification p'), 'Version 0.2.0 is now available.');
  assert.equal(await p.text('.update-notes'), 'Fixes <b>things</b>');
  assert.equal(await p.page.locator('.update-notes b').count(), 0);
  assert.equal(await p.display('#update-status'), 'none');
  await p.click('#dismiss-update-btn');
  assert.equal(await notice.count(), 0);
  await p.close();
});

updaterTest('a notice without notes has no notes paragraph; a second notice works beside the first', async () => {
  const p = await readyPage();
  await p.tick(10000);
  await p.fire(AVAILABLE, { version: '0.2.0', date: '2026-12-01', body: '' });
  assert.equal(await p.page.locator('.update-notes').count(), 0);
  await p.tick(1800000 - 10000);
  await p.fire(AVAILABLE, { version: '0.3.0', date: '2026-12-02', body: 'More' });
  assert.equal(await p.page.locator('.update-notification').count(), 2);
  // The second notice's Later removes only itself.
  await p.page.locator('.update-notification').nth(1).locator('.btn-secondary').click();
  await p.settle();
  assert.equal(await p.page.locator('.update-notification').count(), 1);
  assert.equal(await p.text('.update-notification strong'), 'Version 0.2.0');
  await p.close();
});

updaterTest('"Update Now" asks the updater to install; on "DONE" the relaunch goes to the shell and is refused', async () => {
  const p = await readyPage();
  await p.tick(10000);
  await p.fire(AVAILABLE, { version: '0.2.0', date: '', body: '' });
  await p.click('#install-update-btn');
  assert.ok((await emittedNames(p)).includes(INSTALL));
  assert.equal(await p.text('#update-status'), 'Downloading update...');
  assert.notEqual(await p.display('#update-status'), 'none');
  assert.equal(await p.page.locator('#install-update-btn').isDisabled(), true);
  assert.equal(await p.page.locator('#dismiss-update-btn').isDisabled(), true);
  await p.fire(STATUS, { status: 'DOWNLOADED', error: null });
  await p.fire(STATUS, { status: 'DONE', error: null });
  assert.ok(await p.hasLog('Launcher update installed successfully, restarting...', 'success'));
  assert.equal(await p.text('#update-status'), 'Update installed! Restarting launcher...');
  await p.tick(2000);
  assert.ok(await p.askedRelaunch());
  // The page keeps running after the refusal.
  assert.equal(await p.page.locator('.update-notification').count(), 1);
  await p.close();
});

updaterTest('a failed install hides the status line and leaves both buttons disabled', async () => {
  const p = await readyPage();
  await p.tick(10000);
  await p.fire(AVAILABLE, { version: '0.2.0', date: '', body: 'x' });
  await p.click('#install-update-btn');
  await p.fire(STATUS, { status: 'ERROR', error: 'download failed' });
  assert.ok(await p.hasLog('Failed to install launcher update: download failed', 'error'));
  assert.equal(await p.display('#update-status'), 'none');
  assert.equal(await p.page.locator('#install-update-btn').isDisabled(), true);
  assert.equal(await p.page.locator('#dismiss-update-btn').isDisabled(), true);
  await p.close();
});

test('the launcher version block follows the update status block', async () => {
  const p = await readyPage();
  const next = await p.page.evaluate(() => document.getElementById('updateStatusContainer').nextElementSibling.id);
  assert.equal(next, 'launcher-version-indicator');
  assert.match(await p.text('#launcher-version-indicator'), /Launcher Version.*v0\.1\.0.*Base version • Auto-updater ready/s);
  assert.equal(await p.text('#launcher-version-text'), 'v0.1.0');
  await p.close();
});

test('the version texts are the version the shell names', async () => {
  const p = await harness.open({ defaults: playerAnswers, modules: { 'App.getVersion': () => '0.2.0' } });
  await p.page.waitForSelector('#launcher-version-indicator');
  await p.page.waitForFunction(() => document.getElementById('launcher-version-text').textContent === 'v0.2.0');
  assert.match(await p.page.textContent('#launcher-version-indicator'), /Launcher Version\s*v0\.2\.0/);
  assert.doesNotMatch(await p.page.content(), /0\.1\.0/);
  await p.close();
});
