// Privacy Settings: whether the service keeps recordings, what it stores, and
// the bulk deletions of recordings, history and the whole account.
import { useEffect, useRef, useState, type FormEvent, type MouseEvent } from 'react';
import { CLEANUP_PROVIDER, HOSTING_PROVIDER, TRANSCRIPTION_PROVIDER } from '../../settings';
import type { ApiClient, DeleteBatchResult } from '../../api/client';
import { errorMessage, isUnauthorized, isUnreadableAnswer } from '../../api/errors';
import { readNumber, readObject } from '../../api/answers';
import { Notice } from '../Notice';
import { Switch } from '../Switch';

export type DeleteKind = 'recordings' | 'history';

interface DeleteCopy {
  button: string;
  title: string;
  body: string;
  done: (n: number) => string;
}

export const DELETE_COPY: Readonly<Record<DeleteKind, DeleteCopy>> = {
  recordings: {
    button: 'Delete all my recordings',
    title: 'Delete all your recordings?',
    body: "Your saved audio is deleted, including archived copies. Your transcripts stay. This can't be undone.",
    done: (n) => `Deleted ${n} recording${n === 1 ? '' : 's'}`,
  },
  history: {
    button: 'Delete all my history',
    title: 'Delete all your history?',
    body: "All your dictations and their recordings are deleted. Your dictionary, settings and weekly word count stay. This can't be undone.",
    done: (n) => `Deleted ${n} history entr${n === 1 ? 'y' : 'ies'}`,
  },
};
const DELETE_KINDS: readonly DeleteKind[] = ['recordings', 'history'];

// A run that the request cap ended while the service still had more to delete.
export function notFinishedText(done: string): string {
  return `${done}, but some remain. Delete again to remove the rest.`;
}

export const CONFIRM_WORD = 'DELETE';
const ACCOUNT_TITLE = 'Delete your account?';
const ACCOUNT_NOT_FINISHED = 'Your account is still being deleted. Please try again.';

export const PRIVACY_SUMMARY: readonly string[] = [
  `Your audio goes to ${TRANSCRIPTION_PROVIDER}, which transcribes it; text in languages other than English is cleaned up by ${CLEANUP_PROVIDER}, with ${TRANSCRIPTION_PROVIDER} as a backup.`,
  'If Save recordings is on, each recording is playable for 30 days, archived afterwards and deleted after 365 days.',
  'Your history stays until you delete it. Your dictionary and settings stay with your account.',
  `Everything is stored with ${HOSTING_PROVIDER} in one region of the United States, and your data is never sold or used for ads.`,
];

// The service deletes in batches; one run asks again while it says more remain.
const MAX_BATCHES = 100;

export async function deleteInBatches(
  operation: () => Promise<DeleteBatchResult>,
): Promise<{ deleted: number; finished: boolean }> {
  let deleted = 0;
  for (let i = 0; i < MAX_BATCHES; i++) {
    // A count the answer left out adds nothing; only `more` true asks again.
    const answer = readObject(await operation());
    deleted += readNumber(answer.deleted) ?? 0;
    if (answer.more !== true) return { deleted, finished: true };
  }
  return { deleted, finished: false };
}

export interface PrivacySettingsProps {
  api: ApiClient;
  onUnauthorized: () => void;
  onOpenPrivacy: () => void;
  onAccountDeleted: () => void;
  // Told of each deletion when it starts, with its run: the app root ends the
  // session at the service only once every run told of has ended.
  onDeletionStarted?: (run: Promise<unknown>) => void;
}

type Running = DeleteKind | 'account' | null;
type Notice = { text: string; error: boolean } | null;

export function PrivacySettings({
  api,
  onUnauthorized,
  onOpenPrivacy,
  onAccountDeleted,
  onDeletionStarted,
}: PrivacySettingsProps) {
  const [saveAudio, setSaveAudio] = useState(true);
  const [confirming, setConfirming] = useState<DeleteKind | null>(null);
  const [running, setRunningState] = useState<Running>(null);
  const [accountOpen, setAccountOpen] = useState(false);
  const [typed, setTyped] = useState('');
  const [notice, setNotice] = useState<Notice>(null);

  // Read synchronously at the start of each run, so that two clicks in the
  // same tick cannot both start a deletion.
  const runningNow = useRef<Running>(null);
  const setRunning = (value: Running) => {
    runningNow.current = value;
    setRunningState(value);
  };

  const fail = (err: unknown) => {
    if (isUnauthorized(err)) onUnauthorized();
    else setNotice({ text: errorMessage(err), error: true });
  };

  const readSaveAudio = () => {
    api.settings().then((answer) => {
      const saved = readObject(answer).save_audio;
      if (typeof saved === 'boolean') setSaveAudio(saved);
    }, fail);
  };

  useEffect(readSaveAudio, [api, onUnauthorized]);

  const changeSaveAudio = (value: boolean) => {
    setSaveAudio(value);
    api.updateSettings({ save_audio: value }).catch((err) => {
      // An answer that came but could not be read may hold the new value:
      // the switch shows what the service holds, read again.
      if (isUnreadableAnswer(err)) readSaveAudio();
      else setSaveAudio(!value);
      fail(err);
    });
  };

  const started = <T,>(run: Promise<T>): Promise<T> => {
    onDeletionStarted?.(run);
    return run;
  };

  const openConfirm = (kind: DeleteKind) => {
    setAccountOpen(false);
    setConfirming(kind);
  };

  const runBulk = async (kind: DeleteKind) => {
    if (runningNow.current !== null) return;
    setConfirming(null);
    setRunning(kind);
    setNotice(null);
    try {
      const operation = kind === 'recordings' ? () => api.deleteRecordings() : () => api.deleteHistory();
      const { deleted, finished } = await started(deleteInBatches(operation));
      const done = DELETE_COPY[kind].done(deleted);
      setNotice({ text: finished ? done : notFinishedText(done), error: false });
    } catch (err) {
      fail(err);
    } finally {
      setRunning(null);
    }
  };

  const openAccount = () => {
    setConfirming(null);
    setTyped('');
    setAccountOpen(true);
  };

  const deleteAccount = async (e: FormEvent) => {
    e.preventDefault();
    if (runningNow.current !== null || typed !== CONFIRM_WORD) return;
    setAccountOpen(false);
    setTyped('');
    setRunning('account');
    setNotice(null);
    try {
      const { finished } = await started(deleteInBatches(() => api.deleteAccount()));
      if (finished) {
        onAccountDeleted();
        return;
      }
      setNotice({ text: ACCOUNT_NOT_FINISHED, error: true });
    } catch (err) {
      fail(err);
    }
    setRunning(null);
  };

  const openPolicy = (e: MouseEvent) => {
    e.preventDefault();
    onOpenPrivacy();
  };

  const busy = running !== null;

  return (
    <section className="privacy-settings card">
      <h2>Privacy Settings</h2>
      <Switch checked={saveAudio} onChange={(e) => changeSaveAudio(e.target.checked)}>
        Save recordings
      </Switch>
      <p className="meta">Recordings are saved to improve accuracy. Turn off anytime.</p>

      <h3>What we store</h3>
      <ul>
        {PRIVACY_SUMMARY.map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      <a href="/privacy" onClick={openPolicy}>
        Read the full Privacy Policy
      </a>

      <h3>Delete your data</h3>
      {notice !== null && <Notice {...notice} statusClass="meta" />}
      <div className="danger-actions">
        {DELETE_KINDS.map((kind) => (
          <button key={kind} type="button" className="danger" disabled={busy} onClick={() => openConfirm(kind)}>
            {running === kind ? 'Deleting…' : DELETE_COPY[kind].button}
          </button>
        ))}
      </div>
      {confirming !== null && (
        <div className="confirm card" role="dialog" aria-label={DELETE_COPY[confirming].title}>
          <strong>{DELETE_COPY[confirming].title}</strong>
          <p>{DELETE_COPY[confirming].body}</p>
          <div className="confirm-actions">
            <button type="button" onClick={() => setConfirming(null)}>
              Cancel
            </button>
            <button type="button" className="danger" onClick={() => void runBulk(confirming)}>
              Delete
            </button>
          </div>
        </div>
      )}

      <h3>Delete your account</h3>
      <p className="meta">Deletes your account and everything in it: recordings, history, dictionary, settings and word count.</p>
      <div className="danger-actions">
        <button type="button" className="danger" disabled={busy} onClick={openAccount}>
          {running === 'account' ? 'Deleting account…' : 'Delete my account'}
        </button>
      </div>
      {accountOpen && (
        <form className="confirm card" role="dialog" aria-label={ACCOUNT_TITLE} onSubmit={(e) => void deleteAccount(e)}>
          <strong>{ACCOUNT_TITLE}</strong>
          <p>
            Your account, recordings, history, dictionary, settings and word count are permanently deleted and you are
            signed out. This can't be undone.
          </p>
          <label>
            Type {CONFIRM_WORD} to confirm
            <input
              type="text"
              value={typed}
              autoComplete="off"
              autoCapitalize="characters"
              spellCheck={false}
              onChange={(e) => setTyped(e.target.value)}
            />
          </label>
          <div className="confirm-actions">
            <button type="button" onClick={() => setAccountOpen(false)}>
              Cancel
            </button>
            <button type="submit" className="danger" disabled={typed !== CONFIRM_WORD}>
              Delete account
            </button>
          </div>
        </form>
      )}
    </section>
  );
}
