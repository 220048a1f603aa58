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

test('the video pauses while the page is hidden and goes on when it shows again', async () => {
  const p = await harness.open();
  await p.waitForLog('Transition to video completed');
  await p.page.waitForFunction(() => !document.getElementById('background-video').paused, null, { timeout: 15000 });
  const setHidden = (hidden) =>
    p.page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
  const paused = () => p.page.evaluate(() => document.getElementById('background-video').paused);
  await setHidden(true);
  assert.equal(await paused(), true, 'hidden: paused');
  await setHidden(false);
  await p.page.waitForFunction(() => !document.getElementById('background-video').paused);
  // Hidden, then switched to the image: showing the page again keeps the video still.
  await setHidden(true);
  await p.page.evaluate(() => document.getElementById('toggle-background').click());
  await p.waitForLog('Transition to image completed successfully');
  await setHidden(false);
  await new Promise((ok) => setTimeout(ok, 300));
  assert.equal(await paused(), true, 'the image stays chosen');
  await p.close();
});

test('each particle floats from below the window to above it', async () => {
  const p = await harness.open();
  await p.waitForLog('Orvanth initialized successfully');
  // Each particle's float stopped at its first and its last moment.
  const ends = await p.page.$$eval('.particle', (list) =>
    list.map((e) => {
      const float = e.getAnimations().find((a) => a.animationName === 'particle-float');
      float.pause();
      const { delay, duration } = float.effect.getComputedTiming();
      float.currentTime = delay;
      const start = e.getBoundingClientRect();
      float.currentTime = delay + duration - 1;
      const end = e.getBoundingClientRect();
      return [start.top >= window.innerHeight, end.bottom <= 0];
    }),
  );
  assert.equal(ends.length, 50);
  assert.deepEqual(ends.filter(([below, above]) => !below || !above), []);
  await p.close();
});

// The looping effects, each as [selector, pseudo-element]; the status dot in
// its "checking" state has the ring.
const loops = [
  ['.float-animation', null],
  ['.status-dot', '::before'],
  ['#login-server-status-dot', '::after'],
  ['.update-progress-bar.complete-animation', null],
  ['.pulse-glow', null],
  ['.particle', null],
];
const motion = (p) =>
  p.page.evaluate((rows) => {
    document.getElementById('login-server-status-dot').classList.add('checking');
    const video = document.getElementById('background-video');
    return {
      animations: rows.map(([selector, pseudo]) => {
        const e = document.querySelector(selector);
        return e ? `${selector}${pseudo ?? ''} ${getComputedStyle(e, pseudo).animationName}` : `${selector} missing`;
      }),
      particles: getComputedStyle(document.getElementById('particles-container')).display,
      videoPaused: video.paused,
    };
  }, loops);

test('with reduced motion the looping effects stand still and the image shows instead of the video', async () => {
  const p = await harness.open({ media: { reducedMotion: 'reduce' } });
  await p.waitForLog('Transition to image completed successfully');
  await p.page.waitForSelector('.particle', { state: 'attached' });
  const still = await motion(p);
  assert.deepEqual(
    still.animations,
    loops.map(([selector, pseudo]) => `${selector}${pseudo ?? ''} none`),
  );
  assert.equal(still.particles, 'none');
  // The markup's autoplay may start it for a moment; the image's switch stops it.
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
  for (const line of moving.animations) assert.doesNotMatch(line, / none$/, 'moves without reduced motion');
  await p.page.emulateMedia({ reducedMotion: 'reduce' });
  await p.waitForLog('Transition to image completed successfully');
  assert.equal(await p.page.evaluate(() => document.getElementById('background-video').paused), true);
  assert.ok((await motion(p)).animations.every((line) => line.endsWith(' none')));
  await p.page.emulateMedia({ reducedMotion: 'no-preference' });
  await p.page.waitForFunction(() => document.getElementById('video-background').style.opacity === '1', null, {
    timeout: 15000,
  });
  await p.page.waitForFunction(() => !document.getElementById('background-video').paused, null, { timeout: 15000 });
  await p.close();
});
