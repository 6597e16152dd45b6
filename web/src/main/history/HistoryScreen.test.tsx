import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient, HistoryItem } from '../../api/client';
import { ApiError, ERROR_TEXTS } from '../../api/errors';
import { formatAudioSeconds, HISTORY_UNREADABLE, historyMeta, HistoryScreen } from './HistoryScreen';
import { deferred } from '../../testing/deferred';

const WHEN = '2026-03-04T10:20:30Z';
const localWhen = new Date(WHEN).toLocaleString();

function item(over: Partial<HistoryItem> = {}): HistoryItem {
  return {
    id: 'a',
    created_at: WHEN,
    status: 'done',
    text: 'Hello there.',
    word_count: 2,
    language: 'en',
    translated: false,
    has_audio: false,
    audio_seconds: null,
    ...over,
  };
}

// Stand-in for the web view's audio player: records what was made and played.
class FakeAudio {
  static made: FakeAudio[] = [];
  static playFailure: unknown = null;
  paused = true;
  onended: (() => void) | null = null;
  constructor(readonly src: string) {
    FakeAudio.made.push(this);
  }
  play = vi.fn(async () => {
    if (FakeAudio.playFailure) throw FakeAudio.playFailure;
    this.paused = false;
  });
  pause = vi.fn(() => {
    this.paused = true;
  });
}

let urlCount = 0;
const revoked: string[] = [];
beforeEach(() => {
  FakeAudio.made = [];
  FakeAudio.playFailure = null;
  urlCount = 0;
  revoked.length = 0;
  vi.stubGlobal('Audio', FakeAudio);
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:clip-${++urlCount}`);
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url: string) => void revoked.push(url));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function setup(
  items: HistoryItem[] | Promise<{ items: HistoryItem[] }>,
  audio: (id: HistoryItem['id']) => Promise<Blob> = async () => new Blob(['x'], { type: 'audio/webm' }),
  copyText: (text: string) => Promise<void> = async () => undefined,
) {
  const api = {
    history: vi.fn(() => (Array.isArray(items) ? Promise.resolve({ items }) : items)),
    historyAudio: vi.fn(audio),
  };
  const platform = { copyText: vi.fn(copyText) };
  const onUnauthorized = vi.fn();
  const view = render(
    <HistoryScreen api={api as unknown as ApiClient} platform={platform} onUnauthorized={onUnauthorized} />,
  );
  return { api, platform, onUnauthorized, view };
}

const flush = () => act(async () => undefined);
const playButton = (row: number) => screen.getAllByRole('button', { name: /recording$/ })[row];

describe('formatting', () => {
  it.each([
    [null, ''],
    [0, '0:00'],
    [59.4, '0:59'],
    [59.5, '1:00'],
    [61, '1:01'],
    [600, '10:00'],
    [3600, '60:00'],
    [-1, '0:00'],
  ])('formatAudioSeconds(%s) is %j', (seconds, text) => {
    expect(formatAudioSeconds(seconds)).toBe(text);
  });

  it.each([
    ['a normal entry', {}, ' · 2 words · English'],
    ['one word stays plural', { word_count: 1 }, ' · 1 words · English'],
    ['no language', { language: '' }, ' · 2 words'],
    ['translated with a language', { language: 'de', translated: true }, ' · 2 words · German (translated)'],
    ['translated without a language', { language: '', translated: true }, ' · 2 words · translated'],
    ['a code without a name', { language: 'zz' }, ' · 2 words · zz'],
    ['a failed entry has no count', { status: 'stt_failed', language: '' }, ''],
    ['no speech, with language', { status: 'no_speech' }, ' · English'],
  ])('historyMeta: %s', (_name, over, tail) => {
    expect(historyMeta(item(over))).toBe(localWhen + tail);
  });
});

describe('loading', () => {
  it('shows Loading… until the list arrives, asking for 50 entries in the order sent', async () => {
    const answer = deferred<{ items: HistoryItem[] }>();
    const { api } = setup(answer.promise);
    expect(screen.getByText('Loading…')).toBeTruthy();
    expect(api.history).toHaveBeenCalledWith(50);
    await act(async () => answer.resolve({ items: [item({ id: 2, text: 'second' }), item({ id: 1, text: 'first' })] }));
    const texts = screen.getAllByRole('listitem').map((li) => li.querySelector('[dir=auto]')?.textContent);
    expect(texts).toEqual(['second', 'first']);
    expect(screen.queryByText('Loading…')).toBeNull();
  });

  it.each([
    ['another failure', new ApiError(500, 'internal_error', 'x'), ERROR_TEXTS.internal_error, 0],
    ['no connection', new ApiError(0, 'network_error', 'x'), ERROR_TEXTS.network_error, 0],
    ['unauthorized', new ApiError(401, 'unauthorized', 'x'), null, 1],
  ])('a failed load (%s) shows its text alone or signs out', async (_name, failure, text, signOuts) => {
    const { onUnauthorized } = setup(Promise.reject(failure));
    await flush();
    expect(onUnauthorized).toHaveBeenCalledTimes(signOuts);
    if (text) expect(screen.getByRole('alert').textContent).toBe(text);
    else expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByRole('list')).toBeNull();
  });

  it('an empty history shows only the empty card', async () => {
    const { view } = setup([]);
    await flush();
    const card = view.container.querySelector('.empty.card')!;
    expect(card.querySelector('strong')?.textContent).toBe('No dictations yet');
    expect(card.querySelector('.meta')?.textContent).toBe('Your recordings will show up here.');
    expect(screen.queryByRole('list')).toBeNull();
  });
});

describe('answers that lack what the screen reads', () => {
  it.each([
    ['{}', {}],
    ['null', null],
    ['a list', [item()]],
    ['items that are not a list', { items: { a: item() } }],
  ])("a history answer of %s shows the screen's own error text", async (_name, answer) => {
    setup(Promise.resolve(answer as unknown as { items: HistoryItem[] }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(HISTORY_UNREADABLE);
    expect(screen.queryByText('Loading…')).toBeNull();
  });

  it('entries that are not records are left out', async () => {
    setup(Promise.resolve({ items: [null, 7, 'x', [], item({ text: 'kept' })] } as unknown as { items: HistoryItem[] }));
    await flush();
    expect(screen.getAllByRole('listitem').map((li) => li.querySelector('[dir=auto]')?.textContent)).toEqual(['kept']);
  });

  const SAMPLE = { has_audio: true, audio_seconds: 3 };
  it.each<[keyof HistoryItem, (li: HTMLElement) => void]>([
    ['id', (li) => {
      expect(li.querySelector('.history-item')?.textContent).toContain('Hello there.');
      expect(li.querySelector('.play')).toBeNull();
    }],
    ['created_at', (li) => expect(li.querySelector('.meta')?.textContent).toBe('2 words · English')],
    ['status', (li) => expect(li.querySelector('button.history-item')).not.toBeNull()],
    ['text', (li) => expect(li.querySelector('[dir=auto]')?.textContent).toBe('(no speech)')],
    ['word_count', (li) => expect(li.querySelector('.meta')?.textContent).toBe(`${localWhen} · English`)],
    ['language', (li) => expect(li.querySelector('.meta')?.textContent).toBe(`${localWhen} · 2 words`)],
    ['translated', (li) => expect(li.querySelector('.meta')?.textContent).toBe(`${localWhen} · 2 words · English`)],
    ['has_audio', (li) => expect(li.querySelector('.play')).toBeNull()],
    ['audio_seconds', (li) => expect(li.querySelector('.play .meta')?.textContent).toBe('')],
  ])('an entry without %s is shown without it', async (field, check) => {
    const entry: Record<string, unknown> = { ...item(SAMPLE) };
    delete entry[field];
    setup([entry as unknown as HistoryItem]);
    await flush();
    check(screen.getByRole('listitem'));
    expect(screen.getByRole('listitem').textContent).not.toMatch(/NaN|undefined|Invalid Date/);
  });
});

describe('entries and copying', () => {
  it('a no-speech entry shows its badge and reason, no copy button, and can still be played', async () => {
    const { view } = setup([item({ status: 'no_speech', text: '', has_audio: true, audio_seconds: 61 })]);
    await flush();
    const block = view.container.querySelector('.history-item.failed')!;
    expect(block.tagName).not.toBe('BUTTON');
    expect(block.querySelector('.badge')?.textContent).toBe('No speech');
    expect(block.textContent).toContain('No speech No speech detected');
    expect(block.querySelector('.meta')?.textContent).not.toContain('words');
    expect(screen.queryByTitle('Copy')).toBeNull();
    expect(within(playButton(0)).getByText('1:01')).toBeTruthy();
  });

  it('a click copies the entry text; an empty text shows "(no speech)" and copies the empty text', async () => {
    const { platform } = setup([item({ id: 1, text: 'Hi.' }), item({ id: 2, text: '' })]);
    await flush();
    const [first, second] = screen.getAllByTitle('Copy');
    expect(second.textContent).toContain('(no speech)');
    expect(first.querySelector('.copy-hint')?.getAttribute('aria-hidden')).toBe('true');
    await act(async () => fireEvent.click(second));
    expect(platform.copyText).toHaveBeenLastCalledWith('');
    expect(screen.getByRole('status').textContent).toBe('Copied.');
    await act(async () => fireEvent.click(first));
    expect(platform.copyText).toHaveBeenLastCalledWith('Hi.');
  });

  it('a failed copy says so and keeps the list', async () => {
    setup([item()], undefined, async () => {
      throw new Error('denied');
    });
    await flush();
    await act(async () => fireEvent.click(screen.getByTitle('Copy')));
    expect(screen.getByRole('status').textContent).toBe("Couldn't copy. Select the text and copy it manually.");
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
  });
});

// Recordings that come at once, except the first one fetched for `held`,
// which comes when the test resolves `clip`.
function firstFetchHeld(held: HistoryItem['id']) {
  const clip = deferred<Blob>();
  let first = true;
  const audio = async (id: HistoryItem['id']) => {
    if (id === held && first) {
      first = false;
      return clip.promise;
    }
    return new Blob([String(id)]);
  };
  return { audio, clip };
}

describe('playback', () => {
  const two = [item({ id: 'a', has_audio: true, audio_seconds: 3 }), item({ id: 'b', has_audio: true, audio_seconds: 4 })];

  it('plays, pauses on a second click, and replays from the start without a new request', async () => {
    const { api } = setup(two);
    await flush();
    await act(async () => fireEvent.click(playButton(0)));
    expect(api.historyAudio).toHaveBeenCalledWith('a');
    expect(FakeAudio.made.map((a) => a.src)).toEqual(['blob:clip-1']);
    expect(playButton(0).getAttribute('aria-label')).toBe('Pause recording');
    expect(playButton(0).textContent).toContain('❚❚');

    await act(async () => fireEvent.click(playButton(0)));
    expect(FakeAudio.made[0].pause).toHaveBeenCalled();
    expect(playButton(0).getAttribute('aria-label')).toBe('Play recording');
    expect(playButton(0).textContent).toContain('▶');

    await act(async () => fireEvent.click(playButton(0)));
    expect(api.historyAudio).toHaveBeenCalledTimes(1);
    expect(FakeAudio.made).toHaveLength(2);
    expect(FakeAudio.made[1].src).toBe('blob:clip-1');
    expect(FakeAudio.made[1].play).toHaveBeenCalled();
  });

  it('the end of playback shows the play sign again', async () => {
    setup(two);
    await flush();
    await act(async () => fireEvent.click(playButton(0)));
    await act(async () => FakeAudio.made[0].onended?.());
    expect(playButton(0).getAttribute('aria-label')).toBe('Play recording');
  });

  it('a second entry pauses the first, which shows Play only once the second has started', async () => {
    const clipB = deferred<Blob>();
    setup(two, async (id) => (id === 'a' ? new Blob(['a']) : clipB.promise));
    await flush();
    await act(async () => fireEvent.click(playButton(0)));
    await act(async () => fireEvent.click(playButton(1)));
    expect(FakeAudio.made[0].pause).toHaveBeenCalled();
    expect(playButton(0).getAttribute('aria-label')).toBe('Pause recording');
    expect((playButton(1) as HTMLButtonElement).disabled).toBe(true);

    await act(async () => clipB.resolve(new Blob(['b'])));
    expect(playButton(0).getAttribute('aria-label')).toBe('Play recording');
    expect(playButton(1).getAttribute('aria-label')).toBe('Pause recording');
    expect((playButton(1) as HTMLButtonElement).disabled).toBe(false);

    // The first player's end arriving late leaves the second one playing.
    await act(async () => FakeAudio.made[0].onended?.());
    expect(playButton(1).getAttribute('aria-label')).toBe('Pause recording');
  });

  it("a superseded fetch is dropped, not cached, and fetched again on a later click", async () => {
    const { audio, clip: clipA } = firstFetchHeld('a');
    const { api } = setup(two, audio);
    await flush();
    await act(async () => fireEvent.click(playButton(0)));
    await act(async () => fireEvent.click(playButton(1)));
    await act(async () => clipA.resolve(new Blob(['late'])));
    expect(URL.createObjectURL).toHaveBeenCalledTimes(1);
    expect(FakeAudio.made).toHaveLength(1);
    expect(playButton(1).getAttribute('aria-label')).toBe('Pause recording');
    expect(playButton(0).getAttribute('aria-label')).toBe('Play recording');
    expect((playButton(0) as HTMLButtonElement).disabled).toBe(false);

    await act(async () => fireEvent.click(playButton(0)));
    expect(api.historyAudio.mock.calls.map(([id]) => id)).toEqual(['a', 'b', 'a']);
    expect(playButton(0).getAttribute('aria-label')).toBe('Pause recording');
  });

  it('pausing the playing entry while another is fetched leaves that one usable, its late answer dropped', async () => {
    const { audio, clip: clipB } = firstFetchHeld('b');
    const { api } = setup(two, audio);
    await flush();
    await act(async () => fireEvent.click(playButton(0)));
    await act(async () => fireEvent.click(playButton(1)));
    expect((playButton(1) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.click(playButton(0)));
    expect(playButton(0).getAttribute('aria-label')).toBe('Play recording');
    expect((playButton(1) as HTMLButtonElement).disabled).toBe(false);

    await act(async () => clipB.resolve(new Blob(['late'])));
    expect(FakeAudio.made).toHaveLength(1);
    await act(async () => fireEvent.click(playButton(1)));
    expect(api.historyAudio.mock.calls.map(([id]) => id)).toEqual(['a', 'b', 'b']);
    expect(playButton(1).getAttribute('aria-label')).toBe('Pause recording');
  });

  it.each([
    ['audio_expired', new ApiError(410, 'audio_expired', 'x'), ERROR_TEXTS.audio_expired],
    ['storage_failed', new ApiError(500, 'storage_failed', 'x'), ERROR_TEXTS.storage_failed],
    ['not_found', new ApiError(404, 'not_found', 'x'), ERROR_TEXTS.not_found],
  ])('a failed audio request (%s) shows its text under that entry and leaves nothing cached', async (_c, failure, text) => {
    const { api, onUnauthorized } = setup(two, async () => {
      throw failure;
    });
    await flush();
    await act(async () => fireEvent.click(playButton(1)));
    const alerts = screen.getAllByRole('alert');
    expect(alerts.map((a) => a.textContent)).toEqual([text]);
    expect(alerts[0].className).toBe('meta item-error');
    expect(screen.getAllByRole('listitem')[1].contains(alerts[0])).toBe(true);
    expect(playButton(1).getAttribute('aria-label')).toBe('Play recording');
    expect((playButton(1) as HTMLButtonElement).disabled).toBe(false);
    expect(onUnauthorized).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(playButton(1)));
    expect(api.historyAudio).toHaveBeenCalledTimes(2);
  });

  it('an unauthorized audio answer signs out instead of showing an error', async () => {
    const { onUnauthorized } = setup(two, async () => {
      throw new ApiError(401, 'unauthorized', 'x');
    });
    await flush();
    await act(async () => fireEvent.click(playButton(0)));
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a recording that fails to play shows the error, stays cached and is not requested again', async () => {
    FakeAudio.playFailure = new Error('The element has no supported sources.');
    const { api } = setup(two);
    await flush();
    await act(async () => fireEvent.click(playButton(0)));
    expect(screen.getByRole('alert').textContent).toBe('The element has no supported sources.');
    expect(playButton(0).getAttribute('aria-label')).toBe('Play recording');
    FakeAudio.playFailure = null;
    await act(async () => fireEvent.click(playButton(0)));
    expect(api.historyAudio).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(playButton(0).getAttribute('aria-label')).toBe('Pause recording');
  });

  it('leaving the screen stops the sound and releases every fetched recording', async () => {
    const { view } = setup(two);
    await flush();
    await act(async () => fireEvent.click(playButton(0)));
    await act(async () => fireEvent.click(playButton(1)));
    const playing = FakeAudio.made[1];
    view.unmount();
    expect(playing.pause).toHaveBeenCalled();
    expect(revoked.sort()).toEqual(['blob:clip-1', 'blob:clip-2']);
  });

  it('a fetch that ends after leaving the screen makes and caches nothing', async () => {
    const clip = deferred<Blob>();
    const { view } = setup(two, () => clip.promise);
    await flush();
    await act(async () => fireEvent.click(playButton(0)));
    view.unmount();
    await act(async () => clip.resolve(new Blob(['late'])));
    expect(URL.createObjectURL).not.toHaveBeenCalled();
    expect(FakeAudio.made).toHaveLength(0);
  });
});

describe('when the window comes back', () => {
  const showWindow = {
    'the page becomes visible': () => document.dispatchEvent(new Event('visibilitychange')),
    'the window gets the focus': () => window.dispatchEvent(new Event('focus')),
  };

  it.each(Object.entries(showWindow))('%s: the list is read again', async (_name, show) => {
    const answers = [[item({ id: 1, text: 'older' })], [item({ id: 2, text: 'newer' }), item({ id: 1, text: 'older' })]];
    const { api } = setup(Promise.resolve({ items: answers[0] }));
    await flush();
    api.history.mockImplementation(() => Promise.resolve({ items: answers[1] }));
    await act(async () => show());
    expect(screen.getAllByRole('listitem').map((li) => li.querySelector('[dir=auto]')?.textContent)).toEqual(['newer', 'older']);
  });

  it('a failed read keeps the list shown and no banner; an expired sign-in signs out', async () => {
    const { api, onUnauthorized } = setup([item({ text: 'kept' })]);
    await flush();
    api.history.mockImplementation(() => Promise.reject(new ApiError(0, 'network_error', 'x')));
    await act(async () => showWindow['the window gets the focus']());
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
    expect(screen.queryByRole('alert')).toBeNull();
    api.history.mockImplementation(() => Promise.reject(new ApiError(401, 'unauthorized', 'x')));
    await act(async () => showWindow['the window gets the focus']());
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
  });

  it('an answer older than the one shown is dropped, and a hidden page reads nothing', async () => {
    const slow = deferred<{ items: HistoryItem[] }>();
    const { api } = setup([item({ text: 'first' })]);
    await flush();
    api.history.mockImplementationOnce(() => slow.promise).mockImplementationOnce(() => Promise.resolve({ items: [item({ text: 'newest' })] }));
    await act(async () => showWindow['the window gets the focus']());
    await act(async () => showWindow['the page becomes visible']());
    await act(async () => slow.resolve({ items: [item({ text: 'stale' })] }));
    expect(screen.getByRole('listitem').querySelector('[dir=auto]')?.textContent).toBe('newest');
    const hidden = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    await act(async () => showWindow['the page becomes visible']());
    hidden.mockRestore();
    expect(api.history).toHaveBeenCalledTimes(3);
  });
});
