// The news grid and its modals.
export function wireNewsModals() {}
export async function loadNewsFeed() {}
