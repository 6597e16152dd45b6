// The Dictionary tab: the user's own spellings, one per line, kept on the
// service and replaced as a whole on Save.
import { useEffect, useState } from 'react';
import { errorMessage, isUnauthorized, type ApiClient } from '../../useRecorder';

export interface DictionaryScreenProps {
  api: ApiClient;
  onUnauthorized: () => void;
}

export function savedMessage(count: number): string {
  return `Saved ${count} term${count === 1 ? '' : 's'}.`;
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
        setText(answer.terms.join('\n'));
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
      const answer = await api.putDictionary(text.split('\n'));
      setText(answer.terms.join('\n'));
      setMessage(savedMessage(answer.terms.length));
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
