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
function useBlobSource(video) {
  const source = video.querySelector('source');
  if (!blobSource && source) {
    blobSource = fetch(source.src)
      .then((r) => (r.ok ? r.blob() : Promise.reject(new Error(`HTTP ${r.status}`))))
      .then((blob) => {
        video.src = URL.createObjectURL(blob);
        video.load();
      });
    blobSource.catch((e) => dravLog(`Could not load the background video: ${e}`, 'error'));
  }
  return blobSource ?? Promise.reject(new Error('the video has no source'));
}

async function playVideo(video) {
  if (blobSource) await blobSource;
  try {
    return await video.play();
  } catch (e) {
    if (video.networkState !== HTMLMediaElement.NETWORK_NO_SOURCE) throw e;
    await useBlobSource(video);
    return video.play();
  }
}

// A window nobody sees needs no moving background: decoding and drawing the
// video is most of the page's idle work. The video pauses while the page is
// hidden and goes on when it shows again, unless the image was chosen since.
let pausedWhileHidden = false;
function followVisibility(manager) {
  const video = manager.elements.videoElement;
  if (document.hidden) {
    if (!video.paused) {
      video.pause();
      pausedWhileHidden = true;
    }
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
    videoElement.pause();
    videoElement.currentTime = 0;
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
      videoElement?.pause();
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
