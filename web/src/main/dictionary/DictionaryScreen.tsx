// The Dictionary tab: the user's own spellings, one per line, kept on the
// service and replaced as a whole on Save.
import { useEffect, useState } from 'react';
import type { ApiClient } from '../../api/client';
import { errorMessage, isUnauthorized } from '../../api/errors';
import { readList, readObject } from '../../api/answers';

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

// The terms of a dictionary answer, or null when it holds no list.
export function readTerms(answer: unknown): string[] | null {
  const terms = readList(readObject(answer).terms);
  return terms ? terms.filter((term): term is string => typeof term === 'string') : null;
}

export function DictionaryScreen({ api, onUnauthorized }: DictionaryScreenProps) {
  const [text, setText] = useState('');
  const [loaded, setLoaded] = useState(false);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const fail = (err: unknown) => {
    if (isUnauthorized(err)) onUnauthorized();
    else setMessage(errorMessage(err));
  };

  useEffect(() => {
    api.getDictionary().then(
      (answer) => {
        const terms = readTerms(answer);
        if (terms === null) {
          // Saving now would replace a list the screen never saw.
          setMessage(DICTIONARY_UNREADABLE);
          return;
        }
        setText(terms.join('\n'));
        setLoaded(true);
      },
      fail,
    );
  }, [api, onUnauthorized]);

  const save = async () => {
    setSaving(true);
    setMessage(null);
    try {
      // Sent exactly as typed: the service decides how to clean the list.
      const terms = readTerms(await api.putDictionary(text.split('\n')));
      if (terms === null) {
        setMessage(SAVED_UNCONFIRMED);
      } else {
        setText(terms.join('\n'));
        setMessage(savedMessage(terms.length));
      }
    } catch (err) {
      fail(err);
    } finally {
      setSaving(false);
    }
  };

  return (
    <section className="dictionary card">
      <p className="meta">
        One word or phrase per line — names, product terms, jargon. Solvari spells these exactly as written.
      </p>
      <textarea
        rows={10}
        value={text}
        disabled={!loaded}
        placeholder={'Kubernetes\nPostgreSQL'}
        onChange={(e) => setText(e.target.value)}
      />
      <button type="button" className="primary" disabled={!loaded || saving} onClick={() => void save()}>
        {saving ? 'Saving…' : 'Save'}
      </button>
      {message !== null && (
        <p className="banner" role="status">
          {message}
        </p>
      )}
    </section>
  );
}
