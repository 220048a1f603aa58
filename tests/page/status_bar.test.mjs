// The status bar: dots through checking to online/offline, the failure path,
// and the three links opened through the shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageHarness, built } from './harness.mjs';

const harness = pageHarness();

const dots = (p) =>
  p.page.evaluate(() =>
    ['login-server-status-dot', 'game-server-status-dot', 'anti-cheat-status-dot'].map((id) => {
      const e = document.getElementById(id);
      return [e.className, e.title];
    }),
  );

test('refresh passes through checking to the answered state', async () => {
  const answers = [];
  const p = await harness.open({
    commands: { get_servers_status: () => new Promise((ok) => answers.push(ok)) },
  });
  await p.waitForLog('Server status refresh button initialized');
  assert.equal(await p.page.textContent('#last-check-time'), 'Last check: --:--');
  assert.equal((await p.calls('get_servers_status')).length, 0, 'no status check at start-up');

  for (const online of [true, false]) {
    const n = (await p.calls('get_servers_status')).length;
    await p.page.click('#refresh-status');
    const call = await p.waitForCall('get_servers_status', n + 1);
    assert.deepEqual(call.args, { forceRefresh: true, serverIp: built.serverIp, loginPort: 2106, gamePort: 7777 });
    assert.deepEqual(await dots(p), [
      ['status-dot checking', 'Login Server: checking'],
      ['status-dot checking', 'Game Server: checking'],
      ['status-dot checking', 'Anti-Cheat: Verifying...'],
    ]);
    answers.shift()({ login_server: { online }, game_server: { online } });
    const state = online ? 'online' : 'offline';
    await p.page.waitForFunction((s) => document.getElementById('login-server-status-dot').classList.contains(s), state);
    assert.deepEqual(await dots(p), [
      [`status-dot ${state}`, `Login Server: ${state}`],
      [`status-dot ${state}`, `Game Server: ${state}`],
      ['status-dot anti-cheat-enabled', 'Anti-Cheat: Enabled'],
    ]);
    assert.match(await p.page.textContent('#last-check-time'), /^Last check: \d{1,2}:\d{2}:\d{2}/);
  }
  await p.close();
});

test('a failing status call paints both servers offline and the anti-cheat disabled', async () => {
  const p = await harness.open({
    commands: {
      get_servers_status: () => {
        throw 'probe failed';
      },
    },
  });
  await p.waitForLog('Server status refresh button initialized');
  await p.page.click('#refresh-status');
  await p.waitForLog('Error checking server status: probe failed');
  assert.deepEqual(await dots(p), [
    ['status-dot offline', 'Login Server: offline'],
    ['status-dot offline', 'Game Server: offline'],
    ['status-dot anti-cheat-disabled', 'Anti-Cheat: Disabled'],
  ]);
  await p.close();
});

test('the 30 s timer checks without force; the links open through the shell', async () => {
  const p = await harness.open({ clock: { time: new Date('2026-06-01T12:00:00') } });
  await p.waitForLog('Orvanth initialized successfully');
  await p.page.clock.runFor(30000);
  const call = await p.waitForCall('get_servers_status');
  assert.equal(call.args.forceRefresh, false);
  for (const text of ['Website', 'Shop', 'Discord']) {
    await p.page.click(`.menu-link:has-text("${text}")`);
  }
  await p.waitForCall('Shell.open', 3);
  assert.deepEqual(
    (await p.calls('Shell.open')).map((c) => c.args.path),
    [`${built.contentHost}/`, `${built.contentHost}/gamestore`, built.communityInvite],
  );
  assert.equal(new URL(p.page.url()).hash, '', 'the links do not navigate');
  await p.close();
});

test('the links read as the markup writes them', async () => {
  const p = await harness.open();
  await p.waitForLog('Orvanth initialized successfully');
  const shown = await p.page.$$eval('.menu-link', (l) =>
    l.map((a) => [a.innerText.trim(), getComputedStyle(a).textTransform, getComputedStyle(a).letterSpacing]),
  );
  assert.deepEqual(shown, [
    ['Website', 'none', 'normal'],
    ['Shop', 'none', 'normal'],
    ['Discord', 'none', 'normal'],
  ]);
  await p.close();
});
