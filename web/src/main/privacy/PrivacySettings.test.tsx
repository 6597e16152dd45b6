import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApi, type ApiClient, type DeleteBatchResult } from '../../api/client';
import { ApiError, ERROR_TEXTS, UNREADABLE_ANSWER_TEXT } from '../../api/errors';
import { deleteInBatches, PrivacySettings } from './PrivacySettings';
import { deferred } from '../../testing/deferred';

afterEach(cleanup);

// A deletion operation that answers the given batches in turn; an Error in
// the list fails that call.
function batches(...answers: (DeleteBatchResult | Error)[]) {
  return vi.fn(async () => {
    const next = answers.shift();
    if (next === undefined) throw new Error('called once too often');
    if (next instanceof Error) throw next;
    return next;
  });
}
const endless = (deleted = 1) => vi.fn(async () => ({ deleted, more: true }));

describe('deleteInBatches', () => {
  it('stops after a first answer without more', async () => {
    const op = batches({ deleted: 3, more: false });
    expect(await deleteInBatches(op)).toEqual({ deleted: 3, finished: true });
    expect(op).toHaveBeenCalledTimes(1);
  });

  it('adds up the batches until the service reports nothing left', async () => {
    const op = batches({ deleted: 50, more: true }, { deleted: 50, more: true }, { deleted: 7, more: false });
    expect(await deleteInBatches(op)).toEqual({ deleted: 107, finished: true });
  });

  it('gives up after exactly 100 requests that all report more', async () => {
    const op = endless(2);
    expect(await deleteInBatches(op)).toEqual({ deleted: 200, finished: false });
    expect(op).toHaveBeenCalledTimes(100);
  });

  it('sends the next request only after the previous answer', async () => {
    const first = deferred<DeleteBatchResult>();
    const op = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValueOnce({ deleted: 1, more: false });
    const run = deleteInBatches(op);
    await Promise.resolve();
    expect(op).toHaveBeenCalledTimes(1);
    first.resolve({ deleted: 1, more: true });
    expect(await run).toEqual({ deleted: 2, finished: true });
  });

  it('a failed call ends the run with that failure', async () => {
    const failure = new ApiError(500, 'delete_failed', 'x');
    const op = batches({ deleted: 1, more: true }, { deleted: 1, more: true }, failure, { deleted: 1, more: false });
    await expect(deleteInBatches(op)).rejects.toBe(failure);
    expect(op).toHaveBeenCalledTimes(3);
  });
});

function fakeApi(over: Partial<Record<keyof ApiClient, unknown>> = {}) {
  return {
    settings: vi.fn(async () => ({ save_audio: true })),
    updateSettings: vi.fn(async () => ({})),
    deleteRecordings: batches({ deleted: 2, more: false }),
    deleteHistory: batches({ deleted: 2, more: false }),
    deleteAccount: batches({ deleted: 1, more: false }),
    ...over,
  };
}

function setup(over: Partial<Record<keyof ApiClient, unknown>> = {}) {
  const api = fakeApi(over);
  const props = { onUnauthorized: vi.fn(), onOpenPrivacy: vi.fn(), onAccountDeleted: vi.fn() };
  const view = render(<PrivacySettings api={api as unknown as ApiClient} {...props} />);
  return { api, view, ...props };
}

const flush = () => act(async () => undefined);
const toggle = () => screen.getByRole('checkbox', { name: 'Save recordings' }) as HTMLInputElement;
const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const wordInput = () => screen.getByLabelText('Type DELETE to confirm') as HTMLInputElement;
const dialog = () => screen.queryByRole('dialog');

async function confirmBulk(kind: 'recordings' | 'history') {
  fireEvent.click(button(`Delete all my ${kind}`));
  await act(async () => fireEvent.click(button('Delete')));
}

describe('answers that lack what the page reads', () => {
  const ODD: [string, unknown][] = [
    ['{}', {}],
    ['null', null],
    ['a list', [{ save_audio: false, deleted: 4, more: false }]],
  ];

  it.each(ODD)('a settings answer of %s leaves the switch on, without a message', async (_name, odd) => {
    setup({ settings: vi.fn(async () => odd) });
    await flush();
    expect(toggle().checked).toBe(true);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each(ODD)('a batch answer of %s ends the run with nothing counted', async (_name, odd) => {
    setup({ deleteRecordings: vi.fn(async () => odd) });
    await flush();
    await confirmBulk('recordings');
    expect(screen.getByRole('status').textContent).toBe('Deleted 0 recordings');
  });

  it('a batch without a count adds nothing; one without more ends the run', async () => {
    const op = batches({ deleted: 2, more: true }, { more: true } as DeleteBatchResult, { deleted: 3 } as DeleteBatchResult);
    expect(await deleteInBatches(op)).toEqual({ deleted: 5, finished: true });
  });
});

describe('save recordings switch', () => {
  it('is on before the setting arrives and then follows it', async () => {
    const answer = deferred<{ save_audio: boolean }>();
    setup({ settings: vi.fn(() => answer.promise) });
    expect(toggle().checked).toBe(true);
    await act(async () => answer.resolve({ save_audio: false }));
    expect(toggle().checked).toBe(false);
  });

  it('sends the new value alone and keeps it', async () => {
    const { api } = setup();
    await flush();
    await act(async () => fireEvent.click(toggle()));
    expect(api.updateSettings).toHaveBeenCalledWith({ save_audio: false });
    expect(toggle().checked).toBe(false);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a failed change puts the switch back and shows the error', async () => {
    setup({ updateSettings: vi.fn(() => Promise.reject(new ApiError(0, 'network_error', 'x'))) });
    await flush();
    await act(async () => fireEvent.click(toggle()));
    expect(toggle().checked).toBe(true);
    expect(screen.getByRole('alert').textContent).toBe(ERROR_TEXTS.network_error);
  });

  it('a change whose answer could not be read shows the setting read again', async () => {
    // The client's own failure for a 200 whose body broke off.
    const cutOff = createApi({ baseUrl: 'https://x', getToken: () => 't', fetchImpl: async () => new Response('{"save_au', { status: 200 }) });
    const settings = vi.fn().mockResolvedValueOnce({ save_audio: true }).mockResolvedValue({ save_audio: false });
    setup({ settings, updateSettings: (p: { save_audio: boolean }) => cutOff.updateSettings(p) });
    await flush();
    await act(async () => fireEvent.click(toggle()));
    await flush();
    expect(settings).toHaveBeenCalledTimes(2);
    expect(toggle().checked).toBe(false);
    expect(screen.getByRole('alert').textContent).toBe(UNREADABLE_ANSWER_TEXT);
  });

  it('a failed load leaves the switch on and shows the error; unauthorized signs out', async () => {
    setup({ settings: vi.fn(() => Promise.reject(new ApiError(500, 'internal_error', 'x'))) });
    await flush();
    expect(toggle().checked).toBe(true);
    expect(screen.getByRole('alert').textContent).toBe(ERROR_TEXTS.internal_error);
    cleanup();
    const { onUnauthorized } = setup({ settings: vi.fn(() => Promise.reject(new ApiError(401, 'unauthorized', 'x'))) });
    await flush();
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

it('the policy link points at /privacy and opens the policy page in the window', async () => {
  const { onOpenPrivacy } = setup();
  await flush();
  const link = screen.getByRole('link', { name: 'Read the full Privacy Policy' });
  expect(link.getAttribute('href')).toBe('/privacy');
  const click = new MouseEvent('click', { bubbles: true, cancelable: true });
  fireEvent(link, click);
  expect(click.defaultPrevented).toBe(true);
  expect(onOpenPrivacy).toHaveBeenCalledTimes(1);
});

describe('bulk deletions', () => {
  it.each([
    ['recordings', { deleted: 1, more: false }, 'Deleted 1 recording'],
    ['recordings', { deleted: 0, more: false }, 'Deleted 0 recordings'],
    ['history', { deleted: 1, more: false }, 'Deleted 1 history entry'],
    ['history', { deleted: 5, more: false }, 'Deleted 5 history entries'],
  ] as const)('%s answering %j: one request and the notice %j', async (kind, answer, text) => {
    const op = batches(answer);
    setup(kind === 'recordings' ? { deleteRecordings: op } : { deleteHistory: op });
    await flush();
    await confirmBulk(kind);
    expect(op).toHaveBeenCalledTimes(1);
    const notice = screen.getByRole('status');
    expect(notice.textContent).toBe(text);
    expect(notice.className).toBe('meta');
  });

  it('the confirmation card names its kind; Cancel closes it without deleting', async () => {
    const { api } = setup();
    await flush();
    fireEvent.click(button('Delete all my history'));
    expect(dialog()?.getAttribute('aria-label')).toBe('Delete all your history?');
    expect(dialog()?.textContent).toContain('Your dictionary, settings and weekly word count stay.');
    fireEvent.click(button('Delete all my recordings'));
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(dialog()?.getAttribute('aria-label')).toBe('Delete all your recordings?');
    fireEvent.click(button('Cancel'));
    expect(dialog()).toBeNull();
    expect(api.deleteRecordings).not.toHaveBeenCalled();
  });

  it('while a deletion runs every delete button is disabled and its own says Deleting…', async () => {
    const first = deferred<DeleteBatchResult>();
    const deleteHistory = vi.fn(() => first.promise);
    setup({ deleteHistory });
    await flush();
    await confirmBulk('history');
    expect(dialog()).toBeNull();
    expect(button('Deleting…').disabled).toBe(true);
    expect(button('Delete all my recordings').disabled).toBe(true);
    expect(button('Delete my account').disabled).toBe(true);
    await act(async () => first.resolve({ deleted: 4, more: false }));
    expect(button('Delete all my history').disabled).toBe(false);
    expect(screen.getByRole('status').textContent).toBe('Deleted 4 history entries');
  });

  it.each([
    ['recordings', 'Deleted 5000 recordings, but some remain. Delete again to remove the rest.'],
    ['history', 'Deleted 5000 history entries, but some remain. Delete again to remove the rest.'],
  ] as const)('%s: a service that always reports more: 100 requests, the total, and that some remain', async (kind, text) => {
    const op = endless(50);
    setup(kind === 'recordings' ? { deleteRecordings: op } : { deleteHistory: op });
    await flush();
    await confirmBulk(kind);
    expect(op).toHaveBeenCalledTimes(100);
    expect(screen.getByRole('status').textContent).toBe(text);
  });

  it('a failure on the third request shows the error and no count', async () => {
    const op = batches({ deleted: 50, more: true }, { deleted: 50, more: true }, new ApiError(500, 'delete_failed', 'x'));
    setup({ deleteHistory: op });
    await flush();
    await confirmBulk('history');
    expect(screen.getByRole('alert').textContent).toBe(ERROR_TEXTS.delete_failed);
    expect(screen.queryByRole('status')).toBeNull();
    expect(button('Delete all my history').disabled).toBe(false);
  });

  it('an unauthorized answer signs out', async () => {
    const { onUnauthorized } = setup({ deleteRecordings: batches(new ApiError(401, 'unauthorized', 'x')) });
    await flush();
    await confirmBulk('recordings');
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('account deletion', () => {
  async function openForm() {
    const ctx = setup();
    await flush();
    fireEvent.click(button('Delete my account'));
    return ctx;
  }

  it.each([
    ['delete', true],
    ['DELETE ', true],
    [' DELETE', true],
    ['Delete', true],
    ['', true],
    ['DELETE', false],
  ])('the word %j leaves Delete account disabled: %s', async (word, disabled) => {
    const { api } = await openForm();
    fireEvent.change(wordInput(), { target: { value: word } });
    expect(button('Delete account').disabled).toBe(disabled);
    // Enter in the input submits the form; only the exact word deletes.
    await act(async () => fireEvent.submit(wordInput().form!));
    expect(api.deleteAccount).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  it('the input asks for no completion or spelling help', async () => {
    await openForm();
    expect(wordInput().getAttribute('autocomplete')).toBe('off');
    expect(wordInput().getAttribute('spellcheck')).toBe('false');
    expect(wordInput().getAttribute('autocapitalize')).toBe('characters');
  });

  it('the account form and a bulk confirmation card replace each other', async () => {
    await openForm();
    expect(dialog()?.getAttribute('aria-label')).toBe('Delete your account?');
    fireEvent.click(button('Delete all my recordings'));
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(dialog()?.getAttribute('aria-label')).toBe('Delete all your recordings?');
    fireEvent.click(button('Delete my account'));
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(dialog()?.getAttribute('aria-label')).toBe('Delete your account?');
  });

  it('Cancel closes the form and reopening it starts with an empty input', async () => {
    await openForm();
    fireEvent.change(wordInput(), { target: { value: 'DEL' } });
    fireEvent.click(button('Cancel'));
    expect(dialog()).toBeNull();
    fireEvent.click(button('Delete my account'));
    expect(wordInput().value).toBe('');
  });

  it('a finished deletion hands over to the app root without a notice', async () => {
    const deleteAccount = batches({ deleted: 0, more: true }, { deleted: 1, more: false });
    const { onAccountDeleted } = setup({ deleteAccount });
    await flush();
    fireEvent.click(button('Delete my account'));
    fireEvent.change(wordInput(), { target: { value: 'DELETE' } });
    await act(async () => fireEvent.click(button('Delete account')));
    expect(deleteAccount).toHaveBeenCalledTimes(2);
    expect(onAccountDeleted).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows Deleting account… while it runs, and the form is closed', async () => {
    const answer = deferred<DeleteBatchResult>();
    setup({ deleteAccount: vi.fn(() => answer.promise) });
    await flush();
    fireEvent.click(button('Delete my account'));
    fireEvent.change(wordInput(), { target: { value: 'DELETE' } });
    await act(async () => fireEvent.click(button('Delete account')));
    expect(dialog()).toBeNull();
    expect(button('Deleting account…').disabled).toBe(true);
    expect(button('Delete all my history').disabled).toBe(true);
  });

  it('stopped by the cap: the not-finished error and the user stays signed in', async () => {
    const deleteAccount = endless();
    const { onAccountDeleted, onUnauthorized } = setup({ deleteAccount });
    await flush();
    fireEvent.click(button('Delete my account'));
    fireEvent.change(wordInput(), { target: { value: 'DELETE' } });
    await act(async () => fireEvent.click(button('Delete account')));
    expect(deleteAccount).toHaveBeenCalledTimes(100);
    expect(screen.getByRole('alert').textContent).toBe('Your account is still being deleted. Please try again.');
    expect(onAccountDeleted).not.toHaveBeenCalled();
    expect(onUnauthorized).not.toHaveBeenCalled();
    expect(button('Delete my account').disabled).toBe(false);
  });

  it('a failure shows its text and enables the buttons again', async () => {
    setup({ deleteAccount: batches(new ApiError(500, 'delete_failed', 'x', undefined, 'r1')) });
    await flush();
    fireEvent.click(button('Delete my account'));
    fireEvent.change(wordInput(), { target: { value: 'DELETE' } });
    await act(async () => fireEvent.click(button('Delete account')));
    expect(screen.getByRole('alert').textContent).toBe(`${ERROR_TEXTS.delete_failed} (Ref: r1)`);
    expect(button('Delete my account').disabled).toBe(false);
  });

  it('a deletion that ends after leaving the page still hands over to the app root', async () => {
    const answer = deferred<DeleteBatchResult>();
    const { view, onAccountDeleted } = setup({ deleteAccount: vi.fn(() => answer.promise) });
    await flush();
    fireEvent.click(button('Delete my account'));
    fireEvent.change(wordInput(), { target: { value: 'DELETE' } });
    await act(async () => fireEvent.click(button('Delete account')));
    view.unmount();
    await act(async () => answer.resolve({ deleted: 1, more: false }));
    expect(onAccountDeleted).toHaveBeenCalledTimes(1);
  });
});
