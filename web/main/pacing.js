// The page's looping effects move slowly (a 10 px float over 6 s, pulses of 2
// to 3 s, particles crossing the window in 15 s or more); drawn at the display's
// 60 frames a second they keep the engine redrawing the whole window all the
// time. Where the engine lets an animation ask for its own frame rate, each
// endless animation asks for a few frames a second; one-off transitions and
// animations (hover, panels, fades) keep the display's rate.
const FRAMES_PER_SECOND = 10;

const looping = (a) => a instanceof CSSAnimation && a.effect?.getTiming().iterations === Infinity;

function pace() {
  for (const animation of document.getAnimations()) {
    if (looping(animation) && animation.frameRate !== FRAMES_PER_SECOND) animation.frameRate = FRAMES_PER_SECOND;
  }
}

let listening = false;

// Paces the animations there are now (call it again after adding animated
// elements) and, from the first call on, each one that starts later (a status
// dot that starts checking).
export function paceAnimations() {
  if (!('frameRate' in Animation.prototype)) return;
  pace();
  if (!listening) document.addEventListener('animationstart', pace);
  listening = true;
}
