import { afterEach, describe, expect, it, vi } from 'vitest';
import { webPlatform } from './platform';

describe('webPlatform', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('copies with the page clipboard and passes a refusal on', async () => {
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    await webPlatform.copyText('hi');
    expect(writeText).toHaveBeenCalledWith('hi');
    writeText.mockRejectedValueOnce(new DOMException('not allowed', 'NotAllowedError'));
    await expect(webPlatform.copyText('x')).rejects.toThrow('not allowed');
    vi.stubGlobal('navigator', {});
    await expect(webPlatform.copyText('x')).rejects.toThrow();
    expect(await webPlatform.ensureMicPermission()).toBe(true);
    expect([webPlatform.kind, webPlatform.shortcuts, webPlatform.updates]).toEqual(['web', undefined, undefined]);
  });
});
