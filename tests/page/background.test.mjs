// The background switch: the stored preference, the switch with its lock,
// and the video that really plays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageHarness, defaultSettings } from './harness.mjs';

const harness = pageHarness();

const layers = (p) =>
  p.page.evaluate(() => {
    const v = document.getElementById('video-background').style;
    const i = document.getElementById('image-background').style;
    const b = document.getElementById('toggle-background');
    return {
      video: [v.opacity, v.visibility, v.display],
      image: [i.opacity, i.visibility, i.display],
      icon: b.querySelector('i').className,
      tip: b.title,
      stored: localStorage.getItem('drav_background_preference_84'),
    };
  });

test('a stored preference other than video or image shows the image background', async () => {
  // The settings answer after the background has read the stored value: their
  // record mirrors its own preference into storage.
  const p = await harness.open({ storage: { drav_background_preference_84: 'sepia' }, commands: { load_settings: 'pending' } });
  await p.waitForLog('Retrieved background preference: sepia');
  await p.settleCall('load_settings', { value: defaultSettings() });
  await p.waitForLog('Transition to image completed successfully');
  assert.deepEqual(await layers(p), {
    video: ['0', 'hidden', 'none'],
    image: ['1', 'visible', 'block'],
    icon: 'fas fa-video',
    tip: 'Switch to video background',
    stored: 'video', // the loaded settings then mirror their preference into storage
  });
  await p.close();
});

test('the switch goes to video and back, ignores clicks for 1.5 s and stores the choice', async () => {
  const p = await harness.open({
    storage: { drav_background_preference_84: 'image' },
    commands: { load_settings: () => defaultSettings({ background_preference: 'image' }) },
  });
  await p.waitForLog('Transition to image completed successfully');
  // Within one task, so the machine's load cannot stretch the gap past 1.5 s: a
  // click on the disabled button does nothing, and one that gets through while
  // the transition runs is ignored.
  const disabledAfterClick = await p.page.evaluate(() => {
    const button = document.getElementById('toggle-background');
    button.click();
    const disabled = button.disabled;
    button.click();
    button.disabled = false;
    button.click();
    return disabled;
  });
  assert.equal(disabledAfterClick, true);
  await p.waitForLog('A background transition is already in progress, ignoring request');
  await p.waitForLog('Transition to video completed');
  const onVideo = await layers(p);
  assert.deepEqual(onVideo, {
    video: ['1', 'visible', 'block'],
    image: ['0', 'hidden', 'none'],
    icon: 'fas fa-image',
    tip: 'Switch to image background',
    stored: 'video',
  });
  assert.equal((await p.messages()).filter((l) => l.includes('Changing background to:')).length, 1, 'the second click was ignored');
  // The video plays and is marked ready.
  await p.page.waitForSelector('#background-video.ready', { timeout: 15000 });
  await p.page.waitForFunction(() => document.getElementById('background-video').currentTime > 0.2, null, { timeout: 15000 });
  await p.page.waitForFunction(() => !document.getElementById('toggle-background').disabled);
  await p.page.click('#toggle-background');
  await p.waitForLog('Changing background to: image');
  await p.close();
});

// Every play, pause and seek of the background video, with whether the video
// had started then (it plays and its time moves on, or it can play and stays
// paused). Drawn without compositing, the engine deadlocked when the
// page changed the video while its media pipeline was still starting.
const recordVideoCalls = () => {
  const calls = [];
  window.__videoCalls = calls;
  const proto = HTMLMediaElement.prototype;
  const started = (v) => (!v.paused && v.currentTime > 0) || (v.readyState >= 3 && v.paused);
  // The time since the video last started, paused or sought, as the page saw it.
  let lastEvent = -Infinity;
  for (const name of ['play', 'pause', 'seeked']) {
    document.addEventListener(name, () => (lastEvent = performance.now()), true);
  }
  // Ends of the video, with the number of calls made before each.
  window.__videoEnds = [];
  document.addEventListener('ended', () => window.__videoEnds.push(calls.length), true);
  const note = (v, what) => {
    if (v.id === 'background-video') calls.push({ what, started: started(v), ended: v.ended, gap: performance.now() - lastEvent });
  };
  for (const name of ['play', 'pause']) {
    const original = proto[name];
    proto[name] = function (...args) {
      note(this, name);
      return original.apply(this, args);
    };
  }
  const time = Object.getOwnPropertyDescriptor(proto, 'currentTime');
  Object.defineProperty(proto, 'currentTime', {
    configurable: true,
    get: time.get,
    set(value) {
      note(this, 'seek');
      time.set.call(this, value);
    },
  });
};

for (const { name, media, shown } of [
  { name: 'video', media: undefined, shown: 'Transition to video completed' },
  { name: 'still image (reduced motion)', media: { reducedMotion: 'reduce' }, shown: 'Transition to image completed successfully' },
]) {
  test(`start-up with the ${name}: the page leaves the video alone until it has started`, async () => {
    let release;
    const held = new Promise((ok) => {
      release = ok;
    });
    const p = await harness.open({
      media,
      routes: [['**/*.mp4', (route) => held.then(() => route.continue())]],
      init: recordVideoCalls,
    });
    await p.waitForLog('Background preference initialized');
    // The page's start-up timers have run while the video still waits for its data.
    await p.page.evaluate(() => new Promise((ok) => setTimeout(ok, 500)));
    assert.deepEqual(await p.page.evaluate(() => window.__videoCalls), [], 'nothing before the video started');
    release();
    if (media) {
      await p.waitForLog(shown);
      await p.page.waitForFunction(() => document.getElementById('background-video').paused, null, { timeout: 15000 });
    } else {
      await p.page.waitForFunction(() => document.getElementById('background-video').currentTime > 0.2, null, { timeout: 15000 });
      await p.waitForLog(shown);
    }
    const calls = await p.page.evaluate(() => window.__videoCalls);
    assert.ok(calls.every((c) => c.started), JSON.stringify(calls));
    // Behind the still image the video never starts: nothing to pause.
    if (media) assert.deepEqual(calls, []);
    await p.close();
  });
}

// Hides or shows the page as the shell does; resolves with the page's calls on
// the video made while the event is handled.
const setHidden = (p, hidden) =>
  p.page.evaluate(async (h) => {
    const before = window.__videoCalls.length;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
    await Promise.resolve();
    await new Promise((ok) => setTimeout(ok, 0));
    return window.__videoCalls.slice(before).map((c) => c.what);
  }, hidden);

test('hidden and shown while the video starts: its starts and pauses come one by one, half a second apart', async () => {
  let release;
  const held = new Promise((ok) => {
    release = ok;
  });
  const p = await harness.open({ routes: [['**/*.mp4', (route) => held.then(() => route.continue())]], init: recordVideoCalls });
  await p.waitForLog('Background preference initialized');
  // Each hide leaves a pause waiting for the video to start, as the start-up's play does.
  await setHidden(p, true);
  await p.page.evaluate(() => new Promise((ok) => setTimeout(ok, 1200)));
  await setHidden(p, false);
  await setHidden(p, true);
  await p.page.evaluate(() => new Promise((ok) => setTimeout(ok, 1200)));
  release();
  await p.page.waitForFunction(() => document.getElementById('background-video').readyState === 4, null, { timeout: 15000 });
  // The start-up's start waits for the page to show; then hidden and shown once more.
  await setHidden(p, false);
  await p.waitForLog('Transition to video completed');
  await p.page.waitForFunction(() => !document.getElementById('background-video').paused, null, { timeout: 15000 });
  await setHidden(p, true);
  await p.page.waitForFunction(() => document.getElementById('background-video').paused, null, { timeout: 15000 });
  await setHidden(p, false);
  await p.page.waitForFunction(() => !document.getElementById('background-video').paused, null, { timeout: 15000 });
  const calls = await p.page.evaluate(() => window.__videoCalls);
  // On a slow machine the 6 s video may also reach its end, where the page plays it again.
  assert.deepEqual(
    calls.filter((c) => !c.ended).map((c) => c.what),
    ['play', 'pause', 'play'],
    JSON.stringify(calls),
  );
  assert.ok(calls.every((c) => c.started && c.gap >= 499), JSON.stringify(calls));
  await p.close();
});

test('switching back to the video rewinds it, and starts it once the rewind has ended', async () => {
  const p = await harness.open();
  await p.waitForLog('Transition to video completed');
  await p.page.waitForFunction(() => document.getElementById('background-video').currentTime > 0.5, null, { timeout: 15000 });
  await p.page.evaluate(() => document.getElementById('toggle-background').click());
  await p.waitForLog('Transition to image completed successfully');
  await p.page.waitForFunction(() => !document.getElementById('toggle-background').disabled);
  const order = await p.page.evaluate(
    () =>
      new Promise((ok) => {
        const v = document.getElementById('background-video');
        const seen = [];
        for (const name of ['seeking', 'seeked']) v.addEventListener(name, () => seen.push(name));
        const play = v.play.bind(v);
        v.play = () => {
          seen.push(`play at ${v.seeking ? 'seeking' : v.currentTime.toFixed(1)}`);
          ok(seen);
          return play();
        };
        document.getElementById('toggle-background').click();
      }),
  );
  assert.deepEqual(order, ['seeking', 'seeked', 'play at 0.0']);
  await p.waitForLog('Transition to video completed');
  await p.close();
});

test('the video pauses while the page is hidden and goes on when it shows again', async () => {
  const p = await harness.open({ init: recordVideoCalls });
  await p.waitForLog('Transition to video completed');
  await p.page.waitForFunction(() => !document.getElementById('background-video').paused, null, { timeout: 15000 });
  const paused = () => p.page.evaluate(() => document.getElementById('background-video').paused);
  // The engine pauses a hidden page's video by itself as the page turns hidden:
  // the page's own pause comes a moment later, not in the same moment.
  assert.deepEqual(await setHidden(p, true), [], 'no pause while the page turns hidden');
  await p.page.waitForFunction(() => document.getElementById('background-video').paused, null, { timeout: 15000 });
  await setHidden(p, false);
  await p.page.waitForFunction(() => !document.getElementById('background-video').paused);
  // Hidden, then switched to the image: showing the page again keeps the video still.
  await setHidden(p, true);
  await p.page.evaluate(() => document.getElementById('toggle-background').click());
  await p.waitForLog('Transition to image completed successfully');
  const shownAt = await p.page.evaluate(() => window.__videoCalls.length);
  await setHidden(p, false);
  // The video queue's steps are half a second apart: a play it meant to make
  // on showing has been made well within this.
  await p.page.evaluate(() => new Promise((ok) => setTimeout(ok, 1200)));
  const plays = await p.page.evaluate(
    (n) => window.__videoCalls.slice(n).filter((c) => c.what === 'play'),
    shownAt,
  );
  assert.deepEqual(plays, [], 'no play once shown');
  assert.equal(await paused(), true, 'the image stays chosen');
  await p.close();
});

test('the page loops the video itself: at its end it plays it again, and hidden it waits to be shown', async () => {
  const p = await harness.open({ init: recordVideoCalls });
  await p.waitForLog('Transition to video completed');
  // The engine's own loop starts with a segment seek that deadlocked a pause.
  assert.equal(await p.page.evaluate(() => document.getElementById('background-video').loop), false);
  // The calls made before the video's nth end, once it has come.
  const ends = async (n) => {
    await p.page.waitForFunction((k) => window.__videoEnds.length >= k, n, { timeout: 30000 });
    return p.page.evaluate((k) => window.__videoEnds[k - 1], n);
  };
  const replayed = (from) =>
    p.page.waitForFunction(
      (n) => {
        const v = document.getElementById('background-video');
        return !v.paused && v.currentTime > 0 && window.__videoCalls.slice(n).some((c) => c.what === 'play');
      },
      from,
      { timeout: 15000 },
    );
  const after = (from) => p.page.evaluate((n) => window.__videoCalls.slice(n), from);
  const first = await ends(1);
  await replayed(first);
  const looped = await after(first);
  assert.deepEqual(looped.map((c) => c.what), ['play'], JSON.stringify(looped));
  assert.ok(looped[0].gap >= 499, `the play waits for the end's pause to settle: ${JSON.stringify(looped)}`);
  assert.ok(await p.page.evaluate(() => document.getElementById('background-video').currentTime < 3), 'it plays from the start');
  // Hidden as it ends: it plays once the page shows.
  const second = await ends(2);
  await setHidden(p, true);
  await p.page.evaluate(() => new Promise((ok) => setTimeout(ok, 1200)));
  assert.deepEqual(await after(second), [], 'no play while hidden');
  assert.equal(await p.page.evaluate(() => document.getElementById('background-video').ended), true);
  await setHidden(p, false);
  await replayed(second);
  await p.close();
});

// The page's motion is stepped by a timer from performance.now(); the tests
// stop the page's clock at a moment (each tick then writes that moment's look)
// and wait for the look they mean.
const stopClockAt = (p, t) =>
  p.page.evaluate((at) => {
    performance.now = () => at;
  }, t);

test('each particle floats from below the window to above it, timed by its own delay and duration', async () => {
  const p = await harness.open();
  await p.waitForLog('Orvanth initialized successfully');
  const timing = await p.page.$$eval('.particle', (list) =>
    list.map((e) => [parseFloat(e.style.animationDelay) * 1000, parseFloat(e.style.animationDuration) * 1000]),
  );
  assert.equal(timing.length, 50);
  for (const [delay, duration] of timing) {
    assert.ok(delay >= 0 && delay < 15000 && duration >= 15000 && duration < 25000, `${delay} ${duration}`);
  }
  // Before its delay each one waits below the window, unseen.
  await stopClockAt(p, 0);
  await p.page.waitForFunction(() =>
    [...document.querySelectorAll('.particle')].every(
      (e) => e.getBoundingClientRect().top >= innerHeight && getComputedStyle(e).opacity === '0',
    ),
  );
  for (const [i, [delay, duration]] of timing.entries()) {
    // Halfway: fully faded in, 50 px to the right, near the middle of the window.
    await stopClockAt(p, delay + duration / 2);
    await p.page.waitForFunction(
      ([n]) => {
        const e = document.querySelectorAll('.particle')[n];
        const r = e.getBoundingClientRect();
        const middle = (r.top + r.bottom) / 2;
        return getComputedStyle(e).opacity === '0.6' && Math.abs(middle - 0.45 * innerHeight) < 0.05 * innerHeight;
      },
      [i],
    );
    // Its last moment: above the window, faded out.
    await stopClockAt(p, delay + duration - 1);
    await p.page.waitForFunction(
      ([n]) => {
        const e = document.querySelectorAll('.particle')[n];
        return e.getBoundingClientRect().bottom <= 0 && Number(getComputedStyle(e).opacity) < 0.01;
      },
      [i],
    );
  }
  await p.close();
});

// The endless motions, each as [what, selector, pseudo-element, moment in ms,
// property, value it has then]; the status dot in its "checking" state has the ring.
const moments = [
  ['logo float, at rest', '.float-animation', null, 0, 'transform', 'matrix(1, 0, 0, 1, 0, 0)'],
  ['logo float, halfway up', '.float-animation', null, 1500, 'transform', 'matrix(1, 0, 0, 1, 0, -5)'],
  ['logo float, at the top', '.float-animation', null, 3000, 'transform', 'matrix(1, 0, 0, 1, 0, -10)'],
  ['dot halo, small', '.status-dot', '::before', 0, 'opacity', '0.4'],
  ['dot halo, widest', '.status-dot', '::before', 1000, 'transform', 'matrix(1.2, 0, 0, 1.2, 0, 0)'],
  ['dot halo, gone', '.status-dot', '::before', 1000, 'opacity', '0'],
  ['checking ring, at the dot', '#login-server-status-dot', '::after', 0, 'opacity', '1'],
  ['checking ring, grown out', '#login-server-status-dot', '::after', 1499, 'transform', 'matrix(1.9, 0, 0, 1.9, 0, 0)'],
  ['checking ring, faded', '#login-server-status-dot', '::after', 1499, 'opacity', '0'],
  ['update bar, bright', '.update-progress-bar.complete-animation', null, 0, 'opacity', '1'],
  ['update bar, dimmed', '.update-progress-bar.complete-animation', null, 1000, 'opacity', '0.7'],
  ['PLAY ring, starting', '.pulse-glow', '::before', 0, 'opacity', '1'],
  ['PLAY ring, gone', '.pulse-glow', '::before', 2100, 'opacity', '0'],
];
const endlessAnimations = (p) =>
  p.page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.effect?.getTiming().iterations === Infinity)
      .map((a) => a.animationName ?? a.id),
  );

test('the endless motions are stepped by the page, and no endless CSS animation runs', async () => {
  const p = await harness.open();
  await p.waitForLog('Orvanth initialized successfully');
  await p.page.evaluate(() => document.getElementById('login-server-status-dot').classList.add('checking'));
  assert.deepEqual(await endlessAnimations(p), []);
  for (const [what, selector, pseudo, t, property, value] of moments) {
    await stopClockAt(p, t);
    await p.page
      .waitForFunction(
        ([sel, pse, prop, val]) => {
          // The page's status refresh (every 30 s) may set the dot's class anew.
          document.getElementById('login-server-status-dot').classList.add('checking');
          return getComputedStyle(document.querySelector(sel), pse)[prop] === val;
        },
        [selector, pseudo, property, value],
        { timeout: 5000 },
      )
      .catch(async () => {
        const now = await p.page.evaluate(
          ([sel, pse, prop]) => getComputedStyle(document.querySelector(sel), pse)[prop],
          [selector, pseudo, property],
        );
        assert.fail(`${what}: ${property} is ${now}, not ${value}`);
      });
  }
  assert.deepEqual(await endlessAnimations(p), []);
  await p.close();
});

// What the motion writes; empty while nothing moves.
const motion = (p) =>
  p.page.evaluate(() => {
    document.getElementById('login-server-status-dot').classList.add('checking');
    const dot = document.querySelector('.status-dot').style;
    const video = document.getElementById('background-video');
    return {
      written: [
        document.querySelector('.float-animation').style.transform,
        document.querySelector('.particle').style.transform,
        document.querySelector('.update-progress-bar').style.opacity,
        dot.getPropertyValue('--halo-scale'),
        document.querySelector('.pulse-glow').style.getPropertyValue('--ring-opacity'),
      ],
      halo: getComputedStyle(document.querySelector('.status-dot'), '::before').opacity,
      particles: getComputedStyle(document.getElementById('particles-container')).display,
      videoPaused: video.paused,
    };
  });
const nothingWritten = ['', '', '', '', ''];

test('with reduced motion the looping effects stand still and the image shows instead of the video', async () => {
  const p = await harness.open({ media: { reducedMotion: 'reduce' } });
  await p.waitForLog('Transition to image completed successfully');
  await p.page.waitForSelector('.particle', { state: 'attached' });
  const still = await motion(p);
  assert.deepEqual(still.written, nothingWritten);
  assert.equal(still.halo, '0.4');
  assert.deepEqual(await endlessAnimations(p), []);
  assert.equal(still.particles, 'none');
  assert.equal(still.videoPaused, true);
  const shown = await layers(p);
  assert.deepEqual([shown.video, shown.image], [['0', 'hidden', 'none'], ['1', 'visible', 'block']]);
  // The stored choice is kept for when motion is welcome again.
  assert.equal(shown.stored, 'video');
  // The player's own switch still plays the video.
  await p.page.waitForFunction(() => !document.getElementById('toggle-background').disabled, null, { timeout: 5000 });
  await p.page.click('#toggle-background');
  await p.waitForLog('Transition to video completed');
  await p.page.waitForFunction(() => document.getElementById('background-video').currentTime > 0.2, null, { timeout: 15000 });
  await p.close();
});

test('the desktop turning reduced motion on and off switches between the image and the video', async () => {
  const p = await harness.open();
  await p.waitForLog('Transition to video completed');
  await p.page.waitForSelector('.particle', { state: 'attached' });
  const moving = await motion(p);
  for (const [i, value] of moving.written.entries()) assert.notEqual(value, '', `motion ${i} moves without reduced motion`);
  await p.page.emulateMedia({ reducedMotion: 'reduce' });
  await p.waitForLog('Transition to image completed successfully');
  assert.equal(await p.page.evaluate(() => document.getElementById('background-video').paused), true);
  assert.deepEqual((await motion(p)).written, nothingWritten);
  await p.page.emulateMedia({ reducedMotion: 'no-preference' });
  await p.page.waitForFunction(() => document.getElementById('video-background').style.opacity === '1', null, {
    timeout: 15000,
  });
  await p.page.waitForFunction(() => !document.getElementById('background-video').paused, null, { timeout: 15000 });
  await p.page.waitForFunction(() => document.querySelector('.float-animation').style.transform !== '');
  await p.close();
});
