import { afterEach, describe, expect, it, vi } from 'vitest';
import { webStorage } from './storage';

describe('webStorage', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it('stores, reads and removes texts; an empty text is a value', async () => {
    await webStorage.set('k', '');
    expect(await webStorage.get('k')).toBe('');
    await webStorage.remove('k');
    expect(await webStorage.get('k')).toBeNull();
  });

  it('swallows every failure of local storage', async () => {
    localStorage.setItem('k', 'v');
    for (const m of ['getItem', 'setItem', 'removeItem'] as const) {
      vi.spyOn(Storage.prototype, m).mockImplementation(() => {
        throw new DOMException('denied', 'SecurityError');
      });
    }
    await expect(webStorage.get('k')).resolves.toBeNull();
    await expect(webStorage.set('k', 'w')).resolves.toBeUndefined();
    await expect(webStorage.remove('k')).resolves.toBeUndefined();
    vi.restoreAllMocks();
    expect(localStorage.getItem('k')).toBe('v');
  });
});
