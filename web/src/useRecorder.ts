// Service client, local settings and microphone helpers shared by every page.
export const STORAGE_PREFIX = 'solvari.';
