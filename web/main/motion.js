// The page's endless motion: the particles' float, the logo's float and the
// glows (status-dot halos and the checking ring, the update bar's pulse, the
// PLAY button's ring, the actions panel's glow while hovered). They move
// slowly, so one timer steps them all five times a second and writes only
// transforms and opacity (custom properties for pseudo-elements); between two
// steps nothing on the page changes and the engine does no rendering work,
// where a running CSS animation keeps its rendering loop at the display's
// rate whatever frame rate the animation asks for. One-off transitions and
// animations (hover, panels, fades) stay in the style sheet. With the
// desktop's reduced motion nothing moves; while the page is hidden the timer
// stops. Each step redraws about as much of the window as a frame of the
// video does, so the rate is as low as the slow motion allows.
const STEP_MS = 200;

// CSS's cubic-bezier timing functions, solved for x by Newton's method.
function cubicBezier(x1, y1, x2, y2) {
  const at = (a, b, t) => ((1 - 3 * b + 3 * a) * t + (3 * b - 6 * a)) * t * t + 3 * a * t;
  const slope = (a, b, t) => 3 * (1 - 3 * b + 3 * a) * t * t + 2 * (3 * b - 6 * a) * t + 3 * a;
  return (x) => {
    let t = x;
    for (let i = 0; i < 8; i++) {
      const d = slope(x1, x2, t);
      if (Math.abs(d) < 1e-6) break;
      t = Math.min(1, Math.max(0, t - (at(x1, x2, t) - x) / d));
    }
    return at(y1, y2, t);
  };
}
const easeInOut = cubicBezier(0.42, 0, 0.58, 1);
const easeOut = cubicBezier(0, 0, 0.58, 1);

// Keyframes 0 % and 100 % at 0, 50 % at 1, each half eased: the pulses' shape.
const there_and_back = (p) => easeInOut(p < 0.5 ? p * 2 : (1 - p) * 2);
const lerp = (a, b, k) => a + (b - a) * k;

// Each loop: the elements it moves, its period in ms and what it writes at
// progress p (0 to 1) of the period.
const loops = [
  {
    select: () => document.querySelectorAll('.float-animation'),
    period: 6000,
    write: (e, p) => (e.style.transform = `translateY(${(-10 * there_and_back(p)).toFixed(2)}px)`),
  },
  {
    // The halo pulses on its pseudo-element (scale 1 to 1.2, opacity .4 to 0).
    select: () => document.querySelectorAll('.status-dot'),
    period: 2000,
    write: (e, p) => {
      const k = there_and_back(p);
      e.style.setProperty('--halo-scale', lerp(1, 1.2, k).toFixed(3));
      e.style.setProperty('--halo-opacity', lerp(0.4, 0, k).toFixed(3));
    },
  },
  {
    // The checking ring grows from the dot's edge and fades.
    select: () => document.querySelectorAll('.status-dot.checking'),
    period: 1500,
    write: (e, p) => {
      const k = easeOut(p);
      e.style.setProperty('--ring-scale', lerp(1, 1.9, k).toFixed(3));
      e.style.setProperty('--ring-opacity', lerp(1, 0, k).toFixed(3));
    },
  },
  {
    select: () => document.querySelectorAll('.update-progress-bar.complete-animation'),
    period: 2000,
    write: (e, p) => (e.style.opacity = lerp(1, 0.7, there_and_back(p)).toFixed(3)),
  },
  {
    // The PLAY ring widens over the first 70 % of the period and fades out.
    select: () => document.querySelectorAll('.pulse-glow'),
    period: 3000,
    write: (e, p) => {
      const k = easeOut(Math.min(1, p / 0.7));
      e.style.setProperty('--ring-grow', k.toFixed(3));
      e.style.setProperty('--ring-opacity', (1 - k).toFixed(3));
    },
  },
  {
    select: () => [...document.querySelectorAll('.glow-effect')].filter((e) => e.matches(':hover')),
    period: 2000,
    write: (e, p) => e.style.setProperty('--glow-opacity', lerp(0.6, 1, there_and_back(p)).toFixed(3)),
  },
];

// A particle's float (linear): from below the window to 10 % above its top,
// drifting 100 px right and turning once; fading in over the first 10 % and
// out over the last 10 %. Its timing is its own animation delay and duration.
function particleStyle(p, height) {
  const y = lerp(height, -0.1 * height, p);
  const opacity = p < 0.1 ? lerp(0, 0.6, p / 0.1) : p > 0.9 ? lerp(0.6, 0, (p - 0.9) / 0.1) : 0.6;
  return {
    transform: `translateY(${y.toFixed(1)}px) translateX(${(100 * p).toFixed(1)}px) rotate(${(360 * p).toFixed(1)}deg)`,
    opacity: opacity.toFixed(3),
  };
}

const seconds = (text) => (parseFloat(text) || 0) * 1000;
let particles = [];

function step(now) {
  const height = window.innerHeight;
  for (const { element, delay, duration } of particles) {
    const t = now - delay;
    // Before its delay a particle waits at its start, as the float's backwards fill did.
    const p = t <= 0 ? 0 : (t % duration) / duration;
    Object.assign(element.style, particleStyle(p, height));
  }
  for (const loop of loops) {
    const p = (now % loop.period) / loop.period;
    for (const e of loop.select()) {
      loop.write(e, p);
    }
  }
}

// What the motion wrote, taken back: the style sheet's still look.
function still() {
  for (const { element } of particles) Object.assign(element.style, { transform: '', opacity: '' });
  for (const e of document.querySelectorAll('.float-animation')) e.style.transform = '';
  for (const e of document.querySelectorAll('.update-progress-bar')) e.style.opacity = '';
  for (const e of document.querySelectorAll('.status-dot, .pulse-glow, .glow-effect')) {
    for (const name of ['--halo-scale', '--halo-opacity', '--ring-scale', '--ring-opacity', '--ring-grow', '--glow-opacity']) {
      e.style.removeProperty(name);
    }
  }
}

const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');
let timer = null;

function follow() {
  const moving = !reducedMotion.matches && !document.hidden;
  if (moving && timer === null) {
    const tick = () => step(performance.now());
    tick();
    timer = setInterval(tick, STEP_MS);
  } else if (!moving && timer !== null) {
    clearInterval(timer);
    timer = null;
  }
  if (reducedMotion.matches) still();
}

let started = false;

// Starts the motion (call it again after adding particles); it follows the
// page's visibility and the desktop's reduced motion from then on.
export function startMotion() {
  particles = [...document.querySelectorAll('.particle')].map((element) => ({
    element,
    delay: seconds(element.style.animationDelay),
    duration: Math.max(1, seconds(element.style.animationDuration)),
  }));
  if (!started) {
    started = true;
    document.addEventListener('visibilitychange', follow);
    reducedMotion.addEventListener('change', follow);
  }
  follow();
}
