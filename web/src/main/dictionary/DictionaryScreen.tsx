// The Dictionary tab: the user's own spellings, one per line, kept on the
// service and replaced as a whole on Save.
import { useEffect, useState } from 'react';
import type { ApiClient } from '../../api/client';
import { errorMessage, isUnauthorized } from '../../api/errors';
import { readList, readObject } from '../../api/answers';
import { Notice } from '../Notice';

export interface DictionaryScreenProps {
  api: ApiClient;
  onUnauthorized: () => void;
}

export function savedMessage(count: number): string {
  return `Saved ${count} term${count === 1 ? '' : 's'}.`;
}

export const DICTIONARY_UNREADABLE = "Couldn't load your dictionary. Please try again.";
// The service took the list but did not send back what it kept.
export const SAVED_UNCONFIRMED = 'Saved.';
export const TRY_AGAIN = 'Try again';
// The box holds text the service does not have (typed since the last load or
// save, or while a save ran).
export const NOT_SAVED_YET = 'Changes not saved yet.';

// Unsaved text of each signed-in client, kept when the tab is left so that
// coming back shows it again instead of dropping it without a word. A new
// sign-in brings a new client, so one account's draft never shows to another.
const drafts = new WeakMap<ApiClient, string>();

// The terms of a dictionary answer, or null when it holds no list.
export function readTerms(answer: unknown): string[] | null {
  const terms = readList(readObject(answer).terms);
  return terms ? terms.filter((term): term is string => typeof term === 'string') : null;
}

type Load = 'loading' | 'loaded' | 'failed';
type Message = { text: string; error: boolean } | null;

export function DictionaryScreen({ api, onUnauthorized }: DictionaryScreenProps) {
  const [text, setText] = useState('');
  const [load, setLoad] = useState<Load>('loading');
  // Each try of the load; "Try again" starts the next one.
  const [attempt, setAttempt] = useState(0);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<Message>(null);
  // The list as the service last gave it, joined as in the box.
  const [saved, setSaved] = useState<string | null>(null);
  const unsaved = saved !== null && text !== saved;

  useEffect(() => {
    if (saved === null) return;
    if (unsaved) drafts.set(api, text);
    else drafts.delete(api);
  }, [api, text, saved, unsaved]);

  const fail = (err: unknown) => {
    if (isUnauthorized(err)) onUnauthorized();
    else setMessage({ text: errorMessage(err), error: true });
  };

  useEffect(() => {
    api.getDictionary().then(
      (answer) => {
        const terms = readTerms(answer);
        if (terms === null) {
          // Saving now would replace a list the screen never saw.
          setMessage({ text: DICTIONARY_UNREADABLE, error: true });
          setLoad('failed');
          return;
        }
        const joined = terms.join('\n');
        setSaved(joined);
        setText(drafts.get(api) ?? joined);
        setLoad('loaded');
      },
      (err) => {
        fail(err);
        setLoad('failed');
      },
    );
  }, [api, onUnauthorized, attempt]);

  const retry = () => {
    setMessage(null);
    setLoad('loading');
    setAttempt((n) => n + 1);
  };

  const save = async () => {
    const sent = text;
    setSaving(true);
    setMessage(null);
    try {
      // Sent exactly as typed: the service decides how to clean the list.
      const terms = readTerms(await api.putDictionary(sent.split('\n')));
      if (terms === null) {
        setSaved(sent);
        setMessage({ text: SAVED_UNCONFIRMED, error: false });
      } else {
        // The service's cleaned list replaces what was sent, but never words
        // typed while the save ran: those stay, marked as not saved, to be
        // saved next.
        const joined = terms.join('\n');
        setSaved(joined);
        setText((current) => (current === sent ? joined : current));
        setMessage({ text: savedMessage(terms.length), error: false });
      }
    } catch (err) {
      fail(err);
    } finally {
      setSaving(false);
    }
  };

  const loaded = load === 'loaded';
  // "Saved" only beside text that is saved; an error stands as it is.
  const shown: Message = unsaved && !message?.error ? { text: NOT_SAVED_YET, error: false } : message;
  const notice = shown === null ? null : <Notice {...shown} />;

  return (
    <section className="dictionary card">
      <p className="meta">
        One word or phrase per line — names, product terms, jargon. Solvari spells these exactly as written.
      </p>
      {load === 'failed' ? (
        // No text area: an empty one would pass its example terms off as the list.
        <>
          {notice}
          <button type="button" className="primary" onClick={retry}>
            {TRY_AGAIN}
          </button>
        </>
      ) : (
        <>
          <textarea
            rows={10}
            value={text}
            disabled={!loaded}
            // The examples only once the list is known to be empty.
            placeholder={loaded ? 'Kubernetes\nPostgreSQL' : undefined}
            onChange={(e) => setText(e.target.value)}
          />
          <button type="button" className="primary" disabled={!loaded || saving} onClick={() => void save()}>
            {saving ? 'Saving…' : 'Save'}
          </button>
          {notice}
        </>
      )}
    </section>
  );
}
