// The video or image background with its switch, and the floating particles.
import { launcherConfig, dravLog, storageGet, storageSet } from './config.js';

const KEY = launcherConfig.storageKeys.backgroundPreference;
const EASE = 'cubic-bezier(0.19, 1, 0.22, 1)';
const transitionOf = (ms) => `opacity ${ms}ms ${EASE}, transform ${ms}ms ${EASE}`;
const storedPreference = () => storageGet(KEY) || 'video';
// With the desktop's reduced motion the page starts on the still image, whatever
// was stored; the player's own switch still plays the video.
const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');
const shownPreference = () => (reducedMotion.matches ? 'image' : storedPreference());

// WebKitGTK's media player reads only http(s), blob and data addresses, not
// the shell's own scheme: when the video's source fails, the same asset is
// fetched and played from a blob address.
let blobSource = null;
const NO_VIDEO = 'hml-no-video';
function useBlobSource(video) {
  const source = video.querySelector('source');
  if (!blobSource && source) {
    blobSource = fetch(source.src)
      .then((r) => (r.ok ? r.blob() : Promise.reject(new Error(`HTTP ${r.status}`))))
      .then((blob) => {
        // Told to preload it all, the engine's player reads the file through a
        // download buffer, pulling it, and every rewind (the loop's too) then
        // ends in a non-flushing seek that makes the page's thread wait for
        // the demuxer, which can wait on the sink, which waits for the page's
        // thread to draw: a deadlock. Read as a stream, that seek is refused
        // before anything waits. The page starts the video at once anyway.
        video.preload = 'metadata';
        video.src = URL.createObjectURL(blob);
        video.load();
      });
    blobSource.catch((e) => {
      dravLog(`Could not load the background video: ${e}`, 'error');
      video.dispatchEvent(new Event(NO_VIDEO));
    });
  }
  return blobSource ?? Promise.reject(new Error('the video has no source'));
}

// While the engine's media pipeline is starting (the video loading its first
// frames, or starting to play by itself), a play, pause or seek from the page
// can deadlock that pipeline against the page's thread for good: where the
// views draw without compositing, each frame waits for the page's thread to
// draw it. Every change of the video from the page waits until it has started:
// it plays (its time moves on), or it can play and stays paused. (Read as a
// stream and not looping, the engine's video never says it can play through:
// it cannot tell that the download has ended.)
const startedVideos = new WeakMap();
function started(video) {
  let done = startedVideos.get(video);
  if (done) return done;
  done = new Promise((resolve) => {
    let noVideo = false;
    const check = (event) => {
      if (event?.type === NO_VIDEO) noVideo = true;
      const ready = video.readyState >= HTMLMediaElement.HAVE_FUTURE_DATA;
      if ((!video.paused && video.currentTime > 0) || (ready && video.paused) || video.error || noVideo) {
        for (const name of events) video.removeEventListener(name, check);
        resolve();
      }
    };
    const events = ['timeupdate', 'canplay', 'canplaythrough', 'pause', 'error', NO_VIDEO];
    for (const name of events) video.addEventListener(name, check);
    check();
  });
  startedVideos.set(video, done);
  return done;
}

// The page's changes of the video run one at a time, once it has started, each
// at least SETTLE_MS after the video last started, paused, sought or became
// ready and after the page last turned hidden or visible (the engine pauses a
// hidden page's video, and starts or resumes it as the page shows, by itself):
// a change meeting one of the engine's own, such as a play right after a pause
// while the paused pipeline still waits for the page's thread to draw its
// frame, deadlocks it the same way. A start waits for the page to be visible,
// where the engine's own start comes first. Each change checks at its turn
// whether it is still wanted.
const SETTLE_MS = 500;
const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shown = () =>
  new Promise((resolve) => {
    const check = () => {
      if (document.hidden) return;
      document.removeEventListener('visibilitychange', check);
      resolve();
    };
    document.addEventListener('visibilitychange', check);
    check();
  });
const videoQueues = new WeakMap();
function changeVideo(video, change, { whileVisible = false } = {}) {
  let q = videoQueues.get(video);
  if (!q) {
    const queue = { tail: started(video), last: 0 };
    const stamp = () => {
      queue.last = performance.now();
    };
    for (const name of ['play', 'pause', 'seeked', 'canplay', 'canplaythrough']) video.addEventListener(name, stamp);
    document.addEventListener('visibilitychange', stamp);
    videoQueues.set(video, queue);
    q = queue;
  }
  const run = q.tail.then(async () => {
    await later(0);
    // Showing restamps the queue, so the wait is measured again after it.
    for (let wait = 1; wait > 0; ) {
      if (whileVisible && document.hidden) await shown();
      wait = q.last + SETTLE_MS - performance.now();
      if (wait > 0) await later(wait);
    }
    return change();
  });
  q.tail = run.catch(() => {});
  return run;
}

// Plays the video through the queue, if at its turn it is still paused and
// `wanted()`; the start waits for the page to be visible.
async function playVideo(video, wanted = () => true) {
  if (blobSource) await blobSource;
  return changeVideo(
    video,
    async () => {
      // Playing already: started by itself, or by the engine as the page showed.
      if (!video.paused || !wanted()) return undefined;
      try {
        return await video.play();
      } catch (e) {
        if (video.networkState !== HTMLMediaElement.NETWORK_NO_SOURCE) throw e;
        await useBlobSource(video);
        return video.play();
      }
    },
    { whileVisible: true },
  );
}

// Rewinds the video to its start; resolves once the seek has ended.
function rewind(video) {
  const seeked = new Promise((resolve) => {
    video.addEventListener('seeked', resolve, { once: true });
    video.addEventListener('error', resolve, { once: true });
  });
  video.currentTime = 0;
  return seeked;
}

// The engine loops a looping video with segment seeks. It sends the first as
// the video first plays, from a thread of its own that holds the media
// pipeline's lock until the source has queued its whole first pass: seconds.
// A pause in that time (the engine's own as the page turns hidden) waits for
// that lock while the frames wait for the page's thread to draw them: the page
// froze for good. So the page loops the video itself, through its queue: at
// the end it plays it again (a play from the end starts at the beginning),
// only while the video is still wanted and once the page is visible. (A seek
// of the ended video on its own never ends in this engine.)
function loopFromPage(manager, video) {
  video.loop = false;
  const wanted = () => manager.lastAppliedPreference === 'video' && video.ended;
  video.addEventListener('ended', () => {
    playVideo(video, wanted).catch((e) => dravLog(`Failed to start video: ${e}`, 'error'));
  });
}

// A window nobody sees needs no moving background: decoding and drawing the
// video is most of the page's idle work. The video pauses while the page is
// hidden and goes on when it shows again, unless the image was chosen since.
// The engine pauses a hidden page's video by itself; the page pauses only a
// video the engine left playing.
let pausedWhileHidden = false;
function followVisibility(manager) {
  const video = manager.elements.videoElement;
  if (document.hidden) {
    changeVideo(video, () => {
      if (document.hidden && !video.paused) {
        video.pause();
        pausedWhileHidden = true;
      }
    });
  } else if (pausedWhileHidden) {
    pausedWhileHidden = false;
    if (manager.lastAppliedPreference === 'video') {
      playVideo(video).catch((e) => dravLog(`Failed to start video: ${e}`, 'error'));
    }
  }
}

export const backgroundManager = {
  transitioning: false,
  lastAppliedPreference: null,
  elements: {},

  init() {
    try {
      dravLog('Initializing background manager');
      const videoBackground = document.getElementById('video-background');
      const imageBackground = document.getElementById('image-background');
      this.elements = {
        videoBackground,
        imageBackground,
        toggleButton: document.getElementById('toggle-background'),
        videoElement: document.getElementById('background-video'),
        imageElement: imageBackground?.querySelector('img') ?? null,
      };
      const e = this.elements;
      if (!e.videoBackground) return dravLog('Video background element not found', 'error');
      if (!e.imageBackground) return dravLog('Image background element not found', 'error');
      if (!e.videoElement) return dravLog('Video element not found', 'error');
      if (e.toggleButton) {
        e.toggleButton.addEventListener('click', () => this.toggleBackground());
        dravLog('Background toggle button initialized');
      } else {
        dravLog('Background toggle button not found');
      }
      // The page starts the video itself (setupAutoplayFallback) through its
      // queue: the engine's own autoplay would change the video's state at a
      // moment the queue cannot keep clear of, and under reduced motion or
      // with the image chosen the video then never starts at all.
      e.videoElement.autoplay = false;
      loopFromPage(this, e.videoElement);
      // Not looping, the engine's video may never say it can play through:
      // it fades in once it can play.
      const fadeIn = () => e.videoElement.classList.add('ready');
      e.videoElement.addEventListener('canplay', fadeIn);
      if (e.videoElement.readyState >= HTMLMediaElement.HAVE_FUTURE_DATA) fadeIn();
      e.videoElement.querySelector('source')?.addEventListener('error', () => useBlobSource(e.videoElement));
      if (e.videoElement.networkState === HTMLMediaElement.NETWORK_NO_SOURCE) useBlobSource(e.videoElement);
      document.addEventListener('visibilitychange', () => followVisibility(this));
      reducedMotion.addEventListener('change', () => {
        if (this.lastAppliedPreference !== null) this.applyPreference(shownPreference());
      });
      for (const layer of [e.videoBackground, e.imageBackground]) {
        layer.style.opacity = '0';
        layer.style.visibility = 'hidden';
      }
      setTimeout(() => {
        this.initPreference();
        this.setupAutoplayFallback();
        dravLog('Background preference initialized');
      }, 200);
      dravLog('Background manager successfully initialized');
    } catch (err) {
      dravLog(`Error initializing background manager: ${err}`, 'error');
    }
  },

  setupAutoplayFallback() {
    const video = this.elements.videoElement;
    // Behind the image the video would be decoded for nobody; the switch starts it.
    if (this.lastAppliedPreference === 'image') return;
    playVideo(video).catch((err) => {
      dravLog(`Autoplay blocked by browser: ${err}`);
      const start = () => {
        document.removeEventListener('click', start);
        document.removeEventListener('keydown', start);
        playVideo(video).then(
          () => dravLog('Video started after user interaction'),
          (e) => dravLog(`Failed to start video: ${e}`, 'error'),
        );
      };
      document.addEventListener('click', start, { once: true });
      document.addEventListener('keydown', start, { once: true });
      dravLog('Video will start on first user interaction');
    });
  },

  initPreference() {
    try {
      const p = storedPreference();
      dravLog(`Retrieved background preference: ${p}`);
      this.applyPreference(shownPreference());
      this.updateToggleButton(shownPreference());
    } catch (err) {
      dravLog(`Error initializing background preference: ${err}`, 'error');
      this.applyPreference('video');
    }
  },

  toggleBackground() {
    if (this.transitioning) {
      dravLog('A background transition is already in progress, ignoring request');
      return;
    }
    const button = this.elements.toggleButton;
    try {
      if (button) button.disabled = true;
      // Under reduced motion the shown background may differ from the stored one.
      const current = reducedMotion.matches ? this.lastAppliedPreference : storedPreference();
      const p = current === 'video' ? 'image' : 'video';
      dravLog(`Changing background to: ${p}`);
      this.applyPreference(p);
      storageSet(KEY, p);
      this.updateToggleButton(p);
      this.animateToggleButton();
      setTimeout(() => {
        if (button) button.disabled = false;
      }, 1500);
    } catch (err) {
      dravLog(`Error while toggling background: ${err}`, 'error');
      if (button) button.disabled = false;
      this.transitioning = false;
    }
  },

  applyPreference(p) {
    if (p === this.lastAppliedPreference && !this.transitioning) {
      dravLog(`Background already set to ${p}, no change needed`);
      return;
    }
    try {
      this.transitioning = true;
      this.lastAppliedPreference = p;
      if (p === 'video') this.switchToVideo();
      else this.switchToImage();
    } catch (err) {
      dravLog(`Error applying background preference: ${err}`, 'error');
      this.transitioning = false;
    }
  },

  switchToVideo() {
    const { videoBackground: video, videoElement, imageBackground: image } = this.elements;
    if (!video || !videoElement || !image) {
      dravLog('Necessary elements missing for video transition', 'error');
      this.transitioning = false;
      return;
    }
    dravLog('Starting transition to video background');
    // Only a video that had played before the switch is rewound (not the one
    // the start-up fades in).
    const played = videoElement.currentTime > 0;
    changeVideo(videoElement, () => {
      if (!played || this.lastAppliedPreference !== 'video') return undefined;
      videoElement.pause();
      // The start waits for the seek to end.
      return rewind(videoElement);
    });
    Object.assign(video.style, {
      visibility: 'visible',
      display: 'block',
      opacity: '0',
      transform: 'scale(1.05)',
      transition: transitionOf(1200),
    });
    Object.assign(image.style, { transition: transitionOf(800), transform: 'scale(1)' });
    setTimeout(() => {
      playVideo(videoElement).then(
        () => {
          Object.assign(video.style, { opacity: '1', transform: 'scale(1)' });
          Object.assign(image.style, { opacity: '0', transform: 'scale(1.05)' });
          setTimeout(() => {
            Object.assign(image.style, { visibility: 'hidden', display: 'none' });
            this.transitioning = false;
            dravLog('Transition to video completed');
          }, 1200);
        },
        (err) => {
          dravLog(`Error during transition to video: ${err}`, 'error');
          this.transitioning = false;
        },
      );
    }, 50);
  },

  switchToImage() {
    const { videoBackground: video, imageBackground: image, videoElement, imageElement } = this.elements;
    if (!video || !image) {
      dravLog('Necessary elements missing for image transition', 'error');
      this.transitioning = false;
      return;
    }
    try {
      dravLog('Starting transition to image background');
      if (videoElement) {
        changeVideo(videoElement, () => {
          if (this.lastAppliedPreference === 'image' && !videoElement.paused) videoElement.pause();
        });
      }
      Object.assign(image.style, {
        visibility: 'visible',
        display: 'block',
        opacity: '0',
        transform: 'scale(1.05)',
        transition: transitionOf(1200),
      });
      video.style.transition = transitionOf(800);
      if (imageElement) {
        dravLog('Image element found, applying direct styles');
        Object.assign(imageElement.style, {
          display: 'block',
          visibility: 'visible',
          opacity: '1',
          width: '100%',
          height: '100%',
          objectFit: 'cover',
          filter: 'brightness(0.9)',
          transition: 'filter 1200ms ease-out',
        });
      }
      setTimeout(() => {
        try {
          Object.assign(image.style, { opacity: '1', transform: 'scale(1)' });
          Object.assign(video.style, { opacity: '0', transform: 'scale(1.05)' });
          if (imageElement) imageElement.style.filter = 'brightness(1)';
          setTimeout(() => {
            Object.assign(video.style, { visibility: 'hidden', display: 'none' });
            dravLog('Image background is now visible');
            Object.assign(image.style, { opacity: '1', visibility: 'visible', display: 'block' });
            this.transitioning = false;
            dravLog('Transition to image completed successfully');
          }, 1200);
        } catch (err) {
          dravLog(`Error during transition to image: ${err}`, 'error');
          this.transitioning = false;
        }
      }, 50);
    } catch (err) {
      dravLog(`Error during transition to image: ${err}`, 'error');
      this.transitioning = false;
    }
  },

  updateToggleButton(p) {
    const button = this.elements.toggleButton;
    if (!button) return;
    const icon = button.querySelector('i') ?? button.appendChild(document.createElement('i'));
    if (p === 'video') {
      icon.className = 'fas fa-image';
      button.title = 'Switch to image background';
    } else {
      icon.className = 'fas fa-video';
      button.title = 'Switch to video background';
    }
  },

  animateToggleButton() {
    const button = this.elements.toggleButton;
    if (!button) return;
    button.classList.add('pulse');
    setTimeout(() => button.classList.remove('pulse'), 300);
    button.style.transition = 'transform 400ms cubic-bezier(0.34, 1.56, 0.64, 1)';
    button.style.transform = 'rotate(180deg)';
    setTimeout(() => {
      button.style.transition = 'transform 300ms cubic-bezier(0.34, 1.56, 0.64, 1)';
      button.style.transform = 'rotate(0deg)';
    }, 400);
  },
};

export function initBackground() {
  backgroundManager.init();
}

export function createParticles() {
  const container = document.getElementById('particles-container');
  if (!container) return;
  for (let i = 0; i < 50; i++) {
    const particle = document.createElement('div');
    particle.className = 'particle';
    const size = 1 + Math.random() * 3;
    Object.assign(particle.style, {
      left: `${Math.random() * 100}%`,
      animationDelay: `${Math.random() * 15}s`,
      animationDuration: `${15 + Math.random() * 10}s`,
      width: `${size}px`,
      height: `${size}px`,
    });
    container.appendChild(particle);
  }
}
