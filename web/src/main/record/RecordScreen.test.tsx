import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApi, type ApiClient, type LanguagesInfo, type TranscriptionResult } from '../../api/client';
import { ApiError, UNREADABLE_ANSWER_TEXT } from '../../api/errors';
import type { KeyValueStorage } from '../../storage';
import type { Platform } from '../../platform/platform';
import { COPY_FAILED_TEXT, MIC_TAB_TEXT, RecordScreen, TRANSLATE_WARNING } from './RecordScreen';
import { deferred, FakeRecorder, fakeStream, installFakeRecorder } from './testMedia';
import { USAGE_RECHECK_MS } from '../../api/usageRecheck';

const LANGS: LanguagesInfo = {
  auto_detect: true,
  translation: true,
  languages: [
    { code: 'en', name: 'English' },
    { code: 'de', name: 'German' },
  ],
};
const answer = (over: Partial<TranscriptionResult> = {}): TranscriptionResult => ({
  text: 'Hello there.',
  word_count: 2,
  language: 'en',
  translated: false,
  usage: { words_used: 12, word_limit: 2000 },
  ...over,
});

function memoryStorage(values: Record<string, string> = {}) {
  const storage: KeyValueStorage & { values: Record<string, string> } = {
    values: { ...values },
    get: async (k) => (k in storage.values ? storage.values[k] : null),
    set: async (k, v) => {
      storage.values[k] = v;
    },
    remove: async (k) => {
      delete storage.values[k];
    },
  };
  return storage;
}

interface Setup {
  stored?: Record<string, string>;
  api?: Partial<Record<keyof ApiClient, (...args: never[]) => Promise<unknown>>>;
  platform?: Partial<Platform>;
}

let mic: ReturnType<typeof fakeStream>;
let getUserMedia: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.useFakeTimers();
  installFakeRecorder();
  mic = fakeStream();
  getUserMedia = vi.fn(async () => mic.stream);
  vi.stubGlobal('navigator', { ...navigator, mediaDevices: { getUserMedia } });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function setup({ stored = {}, api = {}, platform = {} }: Setup = {}) {
  const client = {
    usage: vi.fn(async () => ({ words_used: 10, word_limit: 2000 })),
    languages: vi.fn(async () => LANGS),
    settings: vi.fn(async () => ({ save_audio: true })),
    updateSettings: vi.fn(async () => ({})),
    transcribe: vi.fn(async (_clip: Blob, _tone: string, _opts: unknown) => answer()),
    ...api,
  } as unknown as Record<'transcribe' | 'usage' | 'languages' | 'settings' | 'updateSettings', ReturnType<typeof vi.fn>>;
  const storage = memoryStorage(stored);
  const host = {
    kind: 'web' as const,
    storage,
    copyText: vi.fn(async (_text: string) => undefined),
    ensureMicPermission: vi.fn(async () => true),
    ...platform,
  };
  const onUnauthorized = vi.fn();
  const view = render(
    <RecordScreen api={client as unknown as ApiClient} platform={host as Platform} onUnauthorized={onUnauthorized} />,
  );
  await act(async () => {});
  return { client, storage, host, onUnauthorized, view };
}

const talk = () => document.querySelector('button.talk') as HTMLButtonElement;
const label = () => document.querySelector('.talk-label')!.textContent;
const bannerText = () => document.querySelector('.record > .banner')?.textContent ?? null;
const select = (name: string) => screen.getByLabelText(name) as HTMLSelectElement;
const box = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const later = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const down = () => act(async () => void fireEvent.pointerDown(talk()));
const up = () => act(async () => void fireEvent.pointerUp(talk()));

// Holds the talk button for `ms` and lets go; the clip is then uploaded.
async function dictate(ms = 500) {
  await down();
  await later(ms);
  await up();
  await later(0);
}

describe('RecordScreen', () => {
  it('starts on the defaults while the loads are pending, without meter', async () => {
    const never = () => new Promise<never>(() => undefined);
    await setup({ api: { usage: never, languages: never, settings: never } });
    expect(select('Tone').value).toBe('neutral');
    expect(box('Auto-copy').checked).toBe(true);
    expect(select('Language').disabled).toBe(true);
    expect([...select('Language').options].map((o) => [o.value, o.text])).toEqual([['auto', 'Auto-detect']]);
    expect([box('Translate to English').checked, box('Translate to English').disabled]).toEqual([false, true]);
    expect(box('Translate to English').closest('label')!.title).toBe("Translation isn't available on this server");
    expect(box('Save recordings').checked).toBe(true);
    expect(document.querySelector('.quota')).toBeNull();
    expect([talk().className, label()]).toEqual(['talk idle', 'Hold to talk']);
  });

  it.each([
    [{ 'solvari.tone': 'formal', 'solvari.autoCopy': 'true', 'solvari.language': 'de', 'solvari.translate': 'true' }, ['formal', true, 'de', true]],
    [{ 'solvari.tone': 'loud', 'solvari.autoCopy': 'yes', 'solvari.language': '', 'solvari.translate': 'TRUE' }, ['neutral', false, 'auto', false]],
    [{ 'solvari.language': 'xx' }, ['neutral', true, 'auto', false]],
  ])('applies stored preferences %j', async (stored, [tone, autoCopy, language, translate]) => {
    const { client } = await setup({ stored });
    expect([select('Tone').value, box('Auto-copy').checked, select('Language').value, box('Translate to English').checked]).toEqual([
      tone,
      autoCopy,
      language,
      translate,
    ]);
    await dictate();
    expect(client.transcribe.mock.calls[0].slice(1)).toEqual([tone, { language, translate, seconds: expect.any(Number) }]);
  });

  it('without auto-detect shows and sends en for a stored auto, keeping auto stored', async () => {
    const { client, storage } = await setup({
      stored: { 'solvari.language': 'auto', 'solvari.translate': 'true' },
      api: { languages: async () => ({ ...LANGS, auto_detect: false, translation: false }) },
    });
    expect([...select('Language').options].map((o) => o.value)).toEqual(['en', 'de']);
    expect(select('Language').value).toBe('en');
    await dictate();
    expect(client.transcribe.mock.calls[0][2]).toEqual({ language: 'en', translate: false, seconds: expect.any(Number) });
    expect(storage.values).toMatchObject({ 'solvari.language': 'auto', 'solvari.translate': 'true' });
  });

  it.each([
    [
      'the list failed and de is stored',
      { 'solvari.language': 'de' },
      async () => Promise.reject(new ApiError(0, 'network_error', 'down')),
      [['auto', 'Auto-detect'], ['de', 'German']],
      'de',
    ],
    [
      'a service that neither detects nor lists en',
      {},
      async () => ({ auto_detect: false, translation: false, languages: [{ code: 'de', name: 'German' }] }),
      [['en', 'English'], ['de', 'German — Deutsch']],
      'en',
    ],
    ['a listed stored code', { 'solvari.language': 'de' }, async () => LANGS, [['auto', 'Auto-detect'], ['en', 'English'], ['de', 'German — Deutsch']], 'de'],
  ])('the Language select shows what is sent: %s', async (_name, stored, languages, options, sent) => {
    const { client } = await setup({ stored, api: { languages } });
    expect([...select('Language').options].map((o) => [o.value, o.text])).toEqual(options);
    expect(select('Language').selectedOptions[0]?.value).toBe(sent);
    await dictate();
    expect(client.transcribe.mock.calls[0][2]).toMatchObject({ language: sent });
  });

  it('dictates: hold, upload with the options of the moment, show, copy, meter', async () => {
    const upload = deferred<TranscriptionResult>();
    const transcribe = vi.fn((_clip: Blob, _tone: string, _opts: unknown) => upload.promise);
    const { host, storage } = await setup({ api: { transcribe } });
    expect(document.querySelector('.quota')!.textContent).toBe('10 / 2,000 words this week');
    await down();
    expect(talk().className).toBe('talk recording');
    await later(7000);
    expect(label()).toBe('Recording 0:07 · release or tap to finish');
    // Changed while recording: applies to this recording.
    fireEvent.change(select('Tone'), { target: { value: 'casual' } });
    fireEvent.change(select('Language'), { target: { value: 'de' } });
    await up();
    await later(0);
    expect(mic.track.stop).toHaveBeenCalled();
    expect([talk().className, talk().disabled, label()]).toEqual(['talk uploading', true, 'Transcribing…']);
    expect(document.querySelector('.talk-circle .spinner')).not.toBeNull();
    expect(transcribe.mock.calls[0].slice(1)).toEqual(['casual', { language: 'de', translate: false, seconds: expect.any(Number) }]);
    await act(async () => upload.resolve(answer({ usage: { words_used: 2001, word_limit: 2500 } })));
    expect(talk().className).toBe('talk done');
    expect((document.querySelector('.result textarea') as HTMLTextAreaElement).value).toBe('Hello there.');
    expect(document.querySelector('.result-actions .meta')!.textContent).toBe('2 words · English');
    expect(host.copyText).toHaveBeenCalledWith('Hello there.');
    expect(document.querySelector('.result-actions button')!.textContent).toBe('Copied ✓');
    await later(1500);
    expect(document.querySelector('.result-actions button')!.textContent).toBe('Copy');
    expect(document.querySelector('.quota')!.className).toBe('quota warning');
    expect(storage.values).toMatchObject({ 'solvari.tone': 'casual', 'solvari.language': 'de' });
  });

  it('hands the clip to the service with the options current when it ends', async () => {
    const { client } = await setup({ stored: { 'solvari.translate': 'true' } });
    await down();
    await later(400);
    await up();
    await later(0);
    const [clip, tone, opts] = client.transcribe.mock.calls[0];
    expect([clip.type, tone, opts]).toEqual(['audio/webm;codecs=opus', 'neutral', { language: 'auto', translate: true, seconds: expect.any(Number) }]);
  });

  it('tap and hold: a 299 ms press keeps recording, the next press stops; leaving after 300 ms stops', async () => {
    const { client } = await setup();
    await down();
    await later(299);
    await up();
    expect(talk().className).toBe('talk recording');
    await later(2000);
    await down();
    await later(0);
    expect(client.transcribe).toHaveBeenCalledTimes(1);
    await up();

    await down();
    await later(300);
    await act(async () => void fireEvent.pointerLeave(talk()));
    await later(0);
    expect(client.transcribe).toHaveBeenCalledTimes(2);
  });

  it('holding Space is one press despite auto-repeat, and its key-up the release', async () => {
    const { client } = await setup();
    await act(async () => void fireEvent.keyDown(talk(), { key: ' ' }));
    await later(200);
    await act(async () => void fireEvent.keyDown(talk(), { key: ' ', repeat: true }));
    await later(200);
    expect(talk().className).toBe('talk recording');
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    await act(async () => void fireEvent.keyUp(talk(), { key: ' ' }));
    await later(0);
    expect(client.transcribe).toHaveBeenCalledTimes(1);
  });

  it('a hold let go while the microphone is starting records and sends nothing', async () => {
    const granted = deferred<MediaStream>();
    getUserMedia.mockImplementation(() => granted.promise);
    const { client } = await setup();
    await down();
    expect([talk().className, label()]).toEqual(['talk requesting', 'Starting microphone…']);
    await later(400);
    await up();
    await act(async () => granted.resolve(mic.stream));
    expect(talk().className).toBe('talk idle');
    expect(mic.track.stop).toHaveBeenCalled();
    expect(FakeRecorder.instances).toHaveLength(0);
    expect(client.transcribe).not.toHaveBeenCalled();
  });

  it('a release before the permission check answers is ignored', async () => {
    const permission = deferred<boolean>();
    await setup({ platform: { ensureMicPermission: () => permission.promise } });
    await down();
    await later(500);
    await up();
    await act(async () => permission.resolve(true));
    await later(1000);
    expect(talk().className).toBe('talk recording');
  });

  it('a refused permission tab shows its text and leaves the recorder alone', async () => {
    await setup({ platform: { ensureMicPermission: async () => false } });
    await down();
    expect(bannerText()).toBe(MIC_TAB_TEXT);
    expect(getUserMedia).not.toHaveBeenCalled();
    expect(talk().className).toBe('talk idle');
  });

  it.each([
    ['a refused microphone', () => getUserMedia.mockRejectedValue(Object.assign(new Error('no'), { name: 'NotAllowedError' })), 'Microphone access was denied. Allow it in your browser or system settings.'],
    ['a missing microphone', () => getUserMedia.mockRejectedValue(new Error('Requested device not found')), 'Requested device not found'],
  ])('%s is shown as the failure', async (_n, arrange, text) => {
    arrange();
    await setup();
    await down();
    expect([talk().className, bannerText()]).toEqual(['talk error', text]);
  });

  it('a rejected upload shows its text and keeps the previous result; an expired sign-in signs out', async () => {
    const transcribe = vi
      .fn()
      .mockResolvedValueOnce(answer())
      .mockRejectedValueOnce(new ApiError(429, 'quota_exceeded', 'x'))
      .mockRejectedValueOnce(new ApiError(401, 'unauthorized', 'x'));
    const { onUnauthorized } = await setup({ api: { transcribe } });
    await dictate();
    await dictate();
    expect(bannerText()).toBe("You've used all your free words for this week.");
    expect(talk().className).toBe('talk error');
    expect((document.querySelector('.result textarea') as HTMLTextAreaElement).value).toBe('Hello there.');
    await dictate();
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['fr', TRANSLATE_WARNING],
    ['en', null],
  ])('asked to translate, an untranslated %s answer warns: %s', async (language, warning) => {
    await setup({
      stored: { 'solvari.translate': 'true' },
      api: { transcribe: async () => answer({ language, translated: false }) },
    });
    await dictate();
    expect(bannerText()).toBe(warning);
  });

  it('an empty text shows no speech, updates the meter and copies nothing', async () => {
    const { host } = await setup({ api: { transcribe: async () => answer({ text: '', word_count: 0, usage: { words_used: 2500, word_limit: 2500 } }) } });
    await dictate();
    expect(document.querySelector('.result')!.textContent).toBe('No speech detected.');
    expect(document.querySelector('.quota')!.className).toBe('quota full');
    expect(host.copyText).not.toHaveBeenCalled();
  });

  it('a failed copy, automatic or by the button, shows its text and keeps the label', async () => {
    const { host } = await setup({ platform: { copyText: vi.fn(async () => Promise.reject(new Error('denied'))) } });
    await dictate();
    expect(bannerText()).toBe(COPY_FAILED_TEXT);
    expect(host.copyText).toHaveBeenCalledTimes(1);
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
    expect(host.copyText).toHaveBeenCalledTimes(2);
    expect(document.querySelector('.result-actions button')!.textContent).toBe('Copy');
  });

  it.each([
    [new ApiError(500, 'internal_error', 'x'), 'Something went wrong on the server.', 0],
    [new ApiError(401, 'unauthorized', 'x'), null, 1],
  ])('a refused Save recordings change (%o) turns the switch back', async (failure, banner, signOuts) => {
    const updateSettings = vi.fn(async () => Promise.reject(failure));
    const { onUnauthorized } = await setup({ api: { updateSettings } });
    await act(async () => void fireEvent.click(box('Save recordings')));
    expect(updateSettings).toHaveBeenCalledWith({ save_audio: false });
    expect(box('Save recordings').checked).toBe(true);
    expect(bannerText()).toBe(banner);
    expect(onUnauthorized).toHaveBeenCalledTimes(signOuts);
  });

  it('at the weekly limit a press asks the service, records nothing while it refuses, and records once it would not', async () => {
    const resets = '2030-01-06T09:30:00Z';
    const usage = vi.fn().mockResolvedValue({ words_used: 2000, word_limit: 2000, resets_at: resets });
    const { client } = await setup({ api: { usage } });
    await dictate();
    expect(bannerText()).toBe(`You've used all your free words for this week. It resets ${new Date(resets).toLocaleString()}.`);
    expect([getUserMedia.mock.calls.length, client.transcribe.mock.calls.length, usage.mock.calls.length]).toEqual([0, 0, 2]);
    // The limit raised meanwhile: the next press records.
    usage.mockResolvedValue({ words_used: 2000, word_limit: 4000 });
    await dictate();
    expect([getUserMedia.mock.calls.length, client.transcribe.mock.calls.length]).toEqual([1, 1]);
  });

  it('a Save recordings change whose answer could not be read shows the setting read again', async () => {
    // The client's own failure for a 200 whose body broke off.
    const cutOff = createApi({ baseUrl: 'https://x', getToken: () => 't', fetchImpl: async () => new Response('{"save_au', { status: 200 }) });
    const settings = vi.fn().mockResolvedValueOnce({ save_audio: true }).mockResolvedValue({ save_audio: false });
    await setup({ api: { settings, updateSettings: (p: { save_audio: boolean }) => cutOff.updateSettings(p) } });
    await act(async () => void fireEvent.click(box('Save recordings')));
    await act(async () => undefined);
    expect(settings).toHaveBeenCalledTimes(2);
    expect(box('Save recordings').checked).toBe(false);
    expect(bannerText()).toBe(UNREADABLE_ANSWER_TEXT);
  });

  it.each([
    ['usage', new ApiError(401, 'unauthorized', 'x'), null, 1],
    ['languages', new ApiError(0, 'network_error', 'x'), "Can't reach the Solvari server. Check the server URL and your connection.", 0],
    ['settings', new ApiError(500, 'internal_error', 'x', undefined, 'req_1'), 'Something went wrong on the server. (Ref: req_1)', 0],
  ] as const)('a failed %s load goes through the failure rule', async (op, failure, text, signOuts) => {
    const { onUnauthorized } = await setup({ api: { [op]: async () => Promise.reject(failure) } });
    expect(bannerText()).toBe(text);
    expect(onUnauthorized).toHaveBeenCalledTimes(signOuts);
  });

  it('after the screen has gone, a late sign-in failure still signs out and a late answer is still copied', async () => {
    const usage = deferred<never>();
    const upload = deferred<TranscriptionResult>();
    const { view, onUnauthorized, host } = await setup({ api: { usage: () => usage.promise, transcribe: () => upload.promise } });
    await dictate();
    view.unmount();
    await act(async () => {
      usage.reject(new ApiError(401, 'unauthorized', 'x'));
      upload.resolve(answer({ text: 'Late.' }));
    });
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
    expect(host.copyText).toHaveBeenCalledWith('Late.');
  });
});

describe('RecordScreen: a press at the weekly limit while the service is asked', () => {
  const FULL = { words_used: 2000, word_limit: 2000 };
  const RAISED = { words_used: 2000, word_limit: 4000 };
  // The mount's count says the week is used up; the press's own request is
  // answered when the test says.
  async function atTheLimit() {
    const recheck = deferred<unknown>();
    const usage = vi.fn().mockResolvedValueOnce(FULL).mockReturnValue(recheck.promise);
    const screen = await setup({ api: { usage } });
    return { ...screen, recheck, usage };
  }

  it.each([
    ['the screen is left', async ({ view }: { view: ReturnType<typeof render> }) => view.unmount()],
    ['a hold is let go', async () => {
      await later(400);
      await up();
    }],
    ['a second tap', async () => {
      await later(100);
      await up();
      await down();
      await up();
    }],
  ])('%s before the answer: no microphone is opened, even once words are left', async (_name, meanwhile) => {
    const t = await atTheLimit();
    await down();
    expect([talk().className, label()]).toEqual(['talk checking', 'Checking your word limit…']);
    await meanwhile(t);
    await act(async () => t.recheck.resolve(RAISED));
    await later(USAGE_RECHECK_MS * 2);
    expect(getUserMedia).not.toHaveBeenCalled();
    if (t.view.container.isConnected && document.querySelector('button.talk')) expect(label()).toBe('Hold to talk');
  });

  it('a press still held records once words are left and its release ends the recording', async () => {
    const { client, recheck } = await atTheLimit();
    await down();
    await later(500);
    await act(async () => recheck.resolve(RAISED));
    expect(talk().className).toBe('talk recording');
    await later(400);
    await up();
    await later(0);
    expect(client.transcribe).toHaveBeenCalledTimes(1);
  });

  it('a tap records once words are left and keeps recording after its release', async () => {
    const { recheck } = await atTheLimit();
    await down();
    await later(100);
    await up();
    // The pointer moved off the button after the tap is no second release.
    await later(400);
    await act(async () => void fireEvent.pointerLeave(talk()));
    await act(async () => recheck.resolve(RAISED));
    await later(2000);
    expect(talk().className).toBe('talk recording');
    expect(getUserMedia).toHaveBeenCalledTimes(1);
  });

  it('a request that never answers holds the press only briefly: then it records and the upload finds out', async () => {
    const transcribe = vi.fn(async () => Promise.reject(new ApiError(429, 'quota_exceeded', 'x')));
    const usage = vi.fn().mockResolvedValueOnce(FULL).mockReturnValue(new Promise(() => undefined));
    const { client } = await setup({ api: { usage, transcribe } });
    await down();
    await later(USAGE_RECHECK_MS - 1);
    expect(getUserMedia).not.toHaveBeenCalled();
    await later(1);
    expect(talk().className).toBe('talk recording');
    await later(400);
    await up();
    await later(0);
    expect(client.transcribe).toHaveBeenCalledTimes(1);
    expect(bannerText()).toBe("You've used all your free words for this week.");
  });
});

describe('RecordScreen with answers that lack what it reads', () => {
  const ODD: [string, unknown][] = [
    ['{}', {}],
    ['null', null],
    ['a list', [LANGS]],
  ];

  it.each(ODD)('loads answering %s leave the defaults: no meter, no language list, recordings saved', async (_name, odd) => {
    await setup({ api: { usage: async () => odd, languages: async () => odd, settings: async () => odd } });
    expect(document.querySelector('.quota')).toBeNull();
    expect(select('Language').disabled).toBe(true);
    expect([...select('Language').options].map((o) => o.value)).toEqual(['auto']);
    expect(box('Translate to English').disabled).toBe(true);
    expect(box('Save recordings').checked).toBe(true);
    expect(bannerText()).toBeNull();
  });

  it('a usage answer with one count only shows no meter', async () => {
    await setup({ api: { usage: async () => ({ words_used: 5 }) } });
    expect(document.querySelector('.quota')).toBeNull();
  });

  it('language entries without a name are named from the locale data; without a code they are left out', async () => {
    await setup({
      api: { languages: async () => ({ auto_detect: true, languages: [{ code: 'de' }, { name: 'Nameless' }, null, { code: 'fr', name: 'French' }] }) },
    });
    expect([...select('Language').options].map((o) => [o.value, o.text])).toEqual([
      ['auto', 'Auto-detect'],
      ['de', 'German — Deutsch'],
      ['fr', 'French — français'],
    ]);
    // No `translation` field: translation is not offered.
    expect(box('Translate to English').disabled).toBe(true);
  });

  it.each(ODD)('a transcription answering %s shows no speech and keeps the meter', async (_name, odd) => {
    const { host } = await setup({ api: { transcribe: async () => odd } });
    await dictate();
    expect(document.querySelector('.result')!.textContent).toBe('No speech detected.');
    expect(document.querySelector('.quota')!.textContent).toBe('10 / 2,000 words this week');
    expect(host.copyText).not.toHaveBeenCalled();
    expect(talk().className).toBe('talk done');
  });

  it.each<[keyof TranscriptionResult, string]>([
    ['text', 'No speech detected.'],
    ['word_count', 'English'],
    ['language', '2 words · language unknown'],
    ['translated', '2 words · English'],
    ['usage', '2 words · English'],
  ])('a transcription without %s shows what it has', async (field, shown) => {
    const full: Record<string, unknown> = { ...answer() };
    delete full[field];
    await setup({ api: { transcribe: async () => full } });
    await dictate();
    const line = document.querySelector('.result-actions .meta') ?? document.querySelector('.result .meta');
    expect(line!.textContent).toBe(shown);
    expect(document.querySelector('.quota')!.textContent).toBe(
      field === 'usage' ? '10 / 2,000 words this week' : '12 / 2,000 words this week',
    );
  });
});

describe('RecordScreen while the window comes and goes', () => {
  const meter = () => document.querySelector('.quota')?.textContent;

  it('reads the word count again when the page becomes visible or the window gets the focus', async () => {
    const usage = vi.fn(async () => ({ words_used: 10, word_limit: 2000 }));
    const { view } = await setup({ api: { usage } });
    expect(meter()).toBe('10 / 2,000 words this week');
    const visibility = vi.spyOn(document, 'visibilityState', 'get');

    visibility.mockReturnValue('hidden');
    await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
    expect(usage).toHaveBeenCalledTimes(1);

    usage.mockResolvedValue({ words_used: 40, word_limit: 2000 });
    visibility.mockReturnValue('visible');
    await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
    expect(meter()).toBe('40 / 2,000 words this week');

    usage.mockResolvedValue({ words_used: 70, word_limit: 2000 });
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(meter()).toBe('70 / 2,000 words this week');

    view.unmount();
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(usage).toHaveBeenCalledTimes(3);
    visibility.mockRestore();
  });

  it("keeps a failed refresh out of the banner and keeps the count; an expired sign-in still signs out", async () => {
    const usage = vi.fn(async () => ({ words_used: 10, word_limit: 2000 }));
    const { onUnauthorized } = await setup({
      api: { usage, languages: async () => LANGS, transcribe: async () => answer({ language: 'fr', usage: { words_used: 20, word_limit: 2000 } }) },
      stored: { 'solvari.translate': 'true' },
    });
    await dictate();
    expect([bannerText(), meter()]).toEqual([TRANSLATE_WARNING, '20 / 2,000 words this week']);

    usage.mockRejectedValue(new ApiError(0, 'network_error', 'Network request failed.'));
    await act(async () => void window.dispatchEvent(new Event('focus')));
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect([bannerText(), meter()]).toEqual([TRANSLATE_WARNING, '20 / 2,000 words this week']);
    expect(onUnauthorized).not.toHaveBeenCalled();

    usage.mockRejectedValue(new ApiError(401, 'unauthorized', 'expired'));
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
  });

  it('drops a count that comes after a newer one', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    const usage = vi.fn(() => answers[usage.mock.calls.length - 1].promise);
    const upload = deferred<TranscriptionResult>();
    await setup({ api: { usage, transcribe: () => upload.promise } });
    await act(async () => void window.dispatchEvent(new Event('focus')));
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(usage).toHaveBeenCalledTimes(3);

    // The second refresh answers first; the mount's load and the first refresh then come late.
    await act(async () => answers[2].resolve({ words_used: 70, word_limit: 2000 }));
    await act(async () => answers[0].resolve({ words_used: 10, word_limit: 2000 }));
    await act(async () => answers[1].resolve({ words_used: 40, word_limit: 2000 }));
    expect(meter()).toBe('70 / 2,000 words this week');

    // A transcription's count is the newest there is when it answers.
    const refresh = deferred<unknown>();
    usage.mockImplementation(() => refresh.promise);
    await act(async () => void window.dispatchEvent(new Event('focus')));
    await dictate();
    await act(async () => upload.resolve(answer({ usage: { words_used: 90, word_limit: 2000 } })));
    await act(async () => refresh.resolve({ words_used: 80, word_limit: 2000 }));
    expect(meter()).toBe('90 / 2,000 words this week');
  });

  it('brings each new result into view', async () => {
    const scrolled = vi.fn(function (this: Element) {
      return this;
    });
    Object.defineProperty(HTMLElement.prototype, 'scrollIntoView', { value: scrolled, configurable: true });
    try {
      await setup();
      await dictate();
      await dictate();
      expect(scrolled).toHaveBeenCalledTimes(2);
      expect(scrolled.mock.contexts[0]).toBe(document.querySelector('.result'));
      expect(scrolled).toHaveBeenLastCalledWith({ block: 'nearest' });
    } finally {
      delete (HTMLElement.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });
});
