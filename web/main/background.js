// The background and the particles.
export function initBackground() {}
export function createParticles() {}
