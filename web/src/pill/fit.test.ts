import { afterEach, describe, expect, it, vi } from 'vitest';
import { createPillFitter, pillFit, PILL_CHROME } from './fit';
import { deferred, settle } from './testing';

describe('pillFit', () => {
  it.each([
    ['a short text keeps the smallest pill', 60, { width: 240, twoLines: false }],
    ['exactly the smallest pill', 240 - PILL_CHROME, { width: 240, twoLines: false }],
    ['a fraction more takes a whole pixel more', 240 - PILL_CHROME + 0.2, { width: 241, twoLines: false }],
    ['the widest one-line pill', 520 - PILL_CHROME, { width: 520, twoLines: false }],
    ['beyond that, two lines at the widest', 520 - PILL_CHROME + 1, { width: 520, twoLines: true }],
  ])('%s', (_name, textWidth, fit) => {
    expect(pillFit(textWidth)).toEqual(fit);
  });
});

describe('the pill fitter', () => {
  afterEach(() => vi.unstubAllGlobals());

  function setup(widths: Record<string, number>) {
    const text = document.createElement('span');
    const log: string[] = [];
    const resized = deferred<void>();
    let holdResize = false;
    const fitter = createPillFitter(
      text,
      {
        setSize: async (size) => {
          log.push(`size ${size.width}x${size.height}`);
          if (holdResize) await resized.promise;
        },
        place: async () => void log.push('place'),
      },
      (el) => widths[el.textContent ?? ''],
    );
    const render = (value: string) => {
      text.textContent = value;
      fitter.fit();
    };
    return { text, log, fitter, render, resized, hold: () => (holdResize = true) };
  }

  it('sizes a hidden window without placing it, and places a shown one after each resize', async () => {
    vi.stubGlobal('devicePixelRatio', 1.5);
    const t = setup({ short: 50, long: 300, longer: 900 });
    t.render('short');
    t.render('long');
    await t.fitter.settled();
    expect(t.log).toEqual(['size 537x84']);
    t.fitter.setShown(true);
    t.render('long');
    t.render('longer');
    await t.fitter.settled();
    expect(t.text.classList.contains('two-lines')).toBe(true);
    t.render('short');
    await t.fitter.settled();
    expect(t.text.classList.contains('two-lines')).toBe(false);
    expect(t.log).toEqual(['size 537x84', 'size 780x84', 'place', 'size 360x84', 'place']);
  });

  it('settles only once the last size is set, so the pill is placed with it', async () => {
    const t = setup({ long: 300 });
    t.hold();
    t.render('long');
    let settled = false;
    void t.fitter.settled().then(() => (settled = true));
    await settle();
    expect(settled).toBe(false);
    t.resized.resolve();
    await settle();
    expect(settled).toBe(true);
  });
});
