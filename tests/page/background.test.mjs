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
