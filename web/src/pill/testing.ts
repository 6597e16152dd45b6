// Small helpers shared by the pill page's tests.
export { deferred, type Deferred } from '../testing/deferred';

// Lets every pending promise continuation run.
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}
