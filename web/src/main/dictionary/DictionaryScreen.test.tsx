import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../api/client';
import { ApiError, ERROR_TEXTS } from '../../api/errors';
import { DICTIONARY_UNREADABLE, DictionaryScreen, NOT_SAVED_YET, SAVED_UNCONFIRMED, TRY_AGAIN } from './DictionaryScreen';
import { deferred } from '../../testing/deferred';

afterEach(cleanup);

type Terms = { terms: string[] };

function setup(load: () => Promise<Terms>, save: (terms: string[]) => Promise<Terms> = async (terms) => ({ terms })) {
  const api = { getDictionary: vi.fn(load), putDictionary: vi.fn(save) };
  const onUnauthorized = vi.fn();
  const view = render(<DictionaryScreen api={api as unknown as ApiClient} onUnauthorized={onUnauthorized} />);
  return { api, onUnauthorized, view };
}

const flush = () => act(async () => undefined);
const area = () => screen.getByRole('textbox') as HTMLTextAreaElement;
const saveButton = () => screen.getByRole('button', { name: /^Sav/ }) as HTMLButtonElement;
const type = (text: string) => fireEvent.change(area(), { target: { value: text } });

describe('loading', () => {
  it('is disabled until the list arrives, then shows one term per line', async () => {
    const answer = deferred<Terms>();
    setup(() => answer.promise);
    expect(area().disabled).toBe(true);
    expect(saveButton().disabled).toBe(true);
    await act(async () => answer.resolve({ terms: ['Kubernetes', 'Ada Lovelace'] }));
    expect(area().value).toBe('Kubernetes\nAda Lovelace');
    expect(area().disabled).toBe(false);
    expect(saveButton().disabled).toBe(false);
  });

  it('an empty dictionary shows an empty text area with the placeholder', async () => {
    setup(async () => ({ terms: [] }));
    await flush();
    expect(area().value).toBe('');
    expect(area().placeholder).toBe('Kubernetes\nPostgreSQL');
    expect(area().rows).toBe(10);
  });

  it.each([
    ['a failure', new ApiError(500, 'internal_error', 'x'), ERROR_TEXTS.internal_error],
    ['a network failure', new ApiError(0, 'network_error', 'x'), ERROR_TEXTS.network_error],
  ])('after %s it says so as an error, shows no text area, and Try again loads afresh', async (_name, failure, text) => {
    const { api, onUnauthorized } = setup(() => Promise.reject(failure));
    await flush();
    expect(onUnauthorized).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(screen.queryByRole('status')).toBeNull();
    // No empty box with grey example terms that would pass for the saved list.
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(screen.queryByText(/Kubernetes/)).toBeNull();
    api.getDictionary.mockImplementation(async () => ({ terms: ['Ada'] }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: TRY_AGAIN })));
    expect(api.getDictionary).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(area().value).toBe('Ada');
    expect(area().disabled).toBe(false);
  });

  it('an unauthorized load signs out without an error line', async () => {
    const { onUnauthorized } = setup(() => Promise.reject(new ApiError(401, 'unauthorized', 'x')));
    await flush();
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows no example terms while the list is still coming', () => {
    setup(() => new Promise<Terms>(() => undefined));
    expect(area().placeholder).toBe('');
  });
});

describe('answers that lack the list', () => {
  const odd: [string, unknown][] = [
    ['{}', {}],
    ['null', null],
    ['a list', ['Ada']],
    ['terms that are not a list', { terms: 'Ada' }],
  ];

  it.each(odd)('a load answer of %s shows the screen\'s own error text and offers no saving', async (_name, answer) => {
    setup(async () => answer as Terms);
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(DICTIONARY_UNREADABLE);
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
  });

  it.each(odd)('a save answer of %s keeps the typed text and says it was saved', async (_name, answer) => {
    setup(async () => ({ terms: [] }), async () => answer as Terms);
    await flush();
    act(() => type('Ada\nGrace'));
    await act(async () => fireEvent.click(saveButton()));
    expect(area().value).toBe('Ada\nGrace');
    expect(screen.getByRole('status').textContent).toBe(SAVED_UNCONFIRMED);
    expect(saveButton().disabled).toBe(false);
  });

  it('terms that are not texts are left out', async () => {
    setup(async () => ({ terms: ['Ada', 5, null, 'Grace'] }) as unknown as Terms);
    await flush();
    expect(area().value).toBe('Ada\nGrace');
  });
});

describe('saving', () => {
  it('sends every line exactly as typed and then shows what the service kept', async () => {
    const { api } = setup(
      async () => ({ terms: [] }),
      async () => ({ terms: ['Ada', 'Grace'] }),
    );
    await flush();
    act(() => type('Ada\n\n  Grace  '));
    await act(async () => fireEvent.click(saveButton()));
    expect(api.putDictionary).toHaveBeenCalledWith(['Ada', '', '  Grace  ']);
    expect(area().value).toBe('Ada\nGrace');
    expect(screen.getByRole('status').textContent).toBe('Saved 2 terms.');
  });

  it('an empty text area sends one empty term', async () => {
    const { api } = setup(async () => ({ terms: [] }));
    await flush();
    await act(async () => fireEvent.click(saveButton()));
    expect(api.putDictionary).toHaveBeenCalledWith(['']);
  });

  it.each([
    [['one'], 'Saved 1 term.'],
    [[], 'Saved 0 terms.'],
    [['a', 'b', 'c'], 'Saved 3 terms.'],
  ])('an answer of %j says %j', async (terms, text) => {
    setup(async () => ({ terms: [] }), async () => ({ terms }));
    await flush();
    await act(async () => fireEvent.click(saveButton()));
    expect(screen.getByRole('status').textContent).toBe(text);
  });

  it('text typed during a slow save is kept and marked not saved, never beside "Saved"; the next Save saves it', async () => {
    const answer = deferred<Terms>();
    const { api } = setup(async () => ({ terms: ['old'] }), () => answer.promise);
    await flush();
    expect(screen.queryByRole('status')).toBeNull();
    act(() => type(' old'));
    expect(screen.getByRole('status').textContent).toBe(NOT_SAVED_YET);
    await act(async () => fireEvent.click(saveButton()));
    expect(saveButton().textContent).toBe('Saving…');
    expect(saveButton().disabled).toBe(true);
    expect(area().disabled).toBe(false);
    act(() => type(' old\ntyped during save'));
    await act(async () => answer.resolve({ terms: ['old'] }));
    expect(area().value).toBe(' old\ntyped during save');
    expect(screen.getByRole('status').textContent).toBe(NOT_SAVED_YET);
    expect(saveButton().textContent).toBe('Save');
    // Back to what the service holds: that is saved, and says so.
    act(() => type('old'));
    expect(screen.getByRole('status').textContent).toBe('Saved 1 term.');
    act(() => type(' old\ntyped during save'));
    api.putDictionary.mockImplementation(async (terms) => ({ terms }));
    await act(async () => fireEvent.click(saveButton()));
    expect(api.putDictionary).toHaveBeenLastCalledWith([' old', 'typed during save']);
    expect(screen.getByRole('status').textContent).toBe('Saved 2 terms.');
  });

  it('unsaved text outlives leaving the tab and comes back marked; once saved, coming back shows the list', async () => {
    const api = {
      getDictionary: vi.fn(async () => ({ terms: ['Ada'] })),
      putDictionary: vi.fn(async (terms: string[]) => ({ terms })),
    };
    const mount = async (client = api) => {
      cleanup();
      render(<DictionaryScreen api={client as unknown as ApiClient} onUnauthorized={() => undefined} />);
      await flush();
    };
    await mount();
    act(() => type('Ada\nGrace'));
    await mount();
    expect(area().value).toBe('Ada\nGrace');
    expect(screen.getByRole('status').textContent).toBe(NOT_SAVED_YET);
    // Another sign-in (a new client) never sees it.
    await mount({ ...api });
    expect(area().value).toBe('Ada');
    expect(screen.queryByRole('status')).toBeNull();
    await mount();
    await act(async () => fireEvent.click(saveButton()));
    api.getDictionary.mockImplementation(async () => ({ terms: ['Ada', 'Grace'] }));
    await mount();
    expect(area().value).toBe('Ada\nGrace');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('a failed save keeps the typed text, shows the error as an error and allows a retry', async () => {
    const tooLong = new ApiError(400, 'bad_request', 'A term may have at most 100 characters');
    const { api } = setup(async () => ({ terms: [] }), () => Promise.reject(tooLong));
    await flush();
    act(() => type('Ada'));
    await act(async () => fireEvent.click(saveButton()));
    expect(area().value).toBe('Ada');
    expect(screen.getByRole('alert').textContent).toBe('A term may have at most 100 characters');
    expect(screen.queryByRole('status')).toBeNull();
    expect(saveButton().disabled).toBe(false);
    api.putDictionary.mockImplementation(async (terms) => ({ terms }));
    await act(async () => fireEvent.click(saveButton()));
    expect(screen.getByRole('status').textContent).toBe('Saved 1 term.');
  });

  it('an unauthorized save signs out', async () => {
    const { onUnauthorized } = setup(async () => ({ terms: [] }), () => Promise.reject(new ApiError(401, 'unauthorized', 'x')));
    await flush();
    await act(async () => fireEvent.click(saveButton()));
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('status')).toBeNull();
  });
});
