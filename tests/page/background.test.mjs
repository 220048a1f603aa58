// The background switch: the stored preference, the switch with its lock,
// and the video that really plays.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, defaultSettings } from './fixture.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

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
  const p = await harness.open({ storage: { drav_background_preference_84: 'sepia' } });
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
  await p.page.click('#toggle-background');
  assert.equal(await p.page.isDisabled('#toggle-background'), true);
  await p.page.click('#toggle-background', { force: true });
  await p.waitForLog('Transition to video completed');
  const onVideo = await layers(p);
  assert.deepEqual(onVideo, {
    video: ['1', 'visible', 'block'],
    image: ['0', 'hidden', 'none'],
    icon: 'fas fa-image',
    tip: 'Switch to image background',
    stored: 'video',
  });
  assert.equal(p.logs.filter((l) => l.includes('Changing background to:')).length, 1, 'the second click was ignored');
  // The video plays and is marked ready.
  await p.page.waitForSelector('#background-video.ready', { timeout: 15000 });
  await p.page.waitForFunction(() => document.getElementById('background-video').currentTime > 0.2, null, { timeout: 15000 });
  await p.page.waitForFunction(() => !document.getElementById('toggle-background').disabled, null, { timeout: 5000 });
  await p.page.click('#toggle-background');
  await p.waitForLog('Changing background to: image');
  await p.close();
});
