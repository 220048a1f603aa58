// The main page in Debian's Chromium on the X display, for bench/page_idle.sh:
// the page tests' harness (built page tree on loopback, fake shell with the
// first start's answers), 1280 x 800, no GPU. Prints "HMLBENCH idle" once
// the video background has faded in, then keeps the page open until ended.
//   node bench/page_idle_chromium.mjs [reduce]   (HML_WEB_OUT: the built page tree)
import { PageHarness } from '../tests/page/harness.mjs';

const harness = new PageHarness();
await harness.start({ headless: false });
const stop = async () => {
  await harness.stop();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
const reduce = process.argv[2] === 'reduce';
const p = await harness.open(reduce ? { media: { reducedMotion: 'reduce' } } : {});
await p.waitForLog(reduce ? 'Transition to image completed successfully' : 'Transition to video completed', 60000);
await new Promise((ok) => setTimeout(ok, 2000));
console.log('HMLBENCH idle');
setInterval(() => {}, 1 << 30);
