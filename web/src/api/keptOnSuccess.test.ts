import { describe, expect, it, vi } from 'vitest';
import { keptOnSuccess } from './keptOnSuccess';

describe('keptOnSuccess', () => {
  it('shares one request while it runs, asks again after a failure, and keeps a success', async () => {
    const request = keptOnSuccess<string>();
    const answers = [Promise.reject(new Error('down')), Promise.resolve('list'), Promise.resolve('other')];
    answers[0].catch(() => undefined);
    const load = vi.fn(() => answers[load.mock.calls.length - 1]);
    expect(await Promise.all([request(load), request(load)])).toEqual([null, null]);
    expect(load).toHaveBeenCalledTimes(1);
    expect(await request(load)).toBe('list');
    expect(await request(load)).toBe('list');
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('reads a load that throws at once as a failure', async () => {
    const request = keptOnSuccess<string>();
    expect(await request(() => { throw new Error('no client'); })).toBeNull();
    expect(await request(async () => 'list')).toBe('list');
  });
});
