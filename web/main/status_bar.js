// The status bar.
export function initServerStatus() {}
export function checkServerStatus() {}
export function wireStatusBarLinks() {}
