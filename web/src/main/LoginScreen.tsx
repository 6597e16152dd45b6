import { useRef, useState, type FormEvent } from 'react';
import { createApi } from '../api/client';
import { errorMessage } from '../api/errors';
import { LogoMark } from './icons';

export type LoginMode = 'login' | 'register';

export interface LoginScreenProps {
  serverUrl: string;
  onAuthenticated: (token: string) => Promise<void>;
  initialMode?: LoginMode;
  onBack?: () => void;
}

export function LoginScreen({ serverUrl, onAuthenticated, initialMode = 'login', onBack }: LoginScreenProps) {
  const [mode, setMode] = useState<LoginMode>(initialMode);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Guards a second submission made before the disabled button has been drawn.
  const busyRef = useRef(false);

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    try {
      const api = createApi({ baseUrl: serverUrl, getToken: () => null });
      const answer = mode === 'login' ? await api.login(email, password) : await api.register(email, password);
      const token = answer?.access_token;
      if (typeof token !== 'string' || token === '') {
        throw new Error("The server didn't send a sign-in token. Please try again.");
      }
      await onAuthenticated(token);
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }

  function switchMode() {
    setMode((m) => (m === 'login' ? 'register' : 'login'));
    setError(null);
  }

  const register = mode === 'register';
  return (
    <div className="login">
      <div className="card login-card">
        {onBack && (
          <button type="button" className="link back" onClick={onBack}>
            ← Back
          </button>
        )}
        <div className="brand brand-lg">
          <LogoMark size={48} />
          <h1>Solvari</h1>
        </div>
        <p className="tagline">Speak naturally. Get polished text.</p>
        <form onSubmit={submit}>
          <label>
            Email
            <input type="email" autoComplete="email" required value={email} onChange={(e) => setEmail(e.target.value)} />
          </label>
          <label>
            Password
            <input
              type="password"
              autoComplete={register ? 'new-password' : 'current-password'}
              required
              minLength={register ? 8 : undefined}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
          {error !== null && (
            <p className="banner" role="alert">
              {error}
            </p>
          )}
          <button type="submit" className="primary block" disabled={busy}>
            {busy ? 'Please wait…' : register ? 'Create account' : 'Sign in'}
          </button>
        </form>
        <button type="button" className="link" onClick={switchMode}>
          {register ? 'Have an account? Sign in' : 'New here? Create an account'}
        </button>
      </div>
    </div>
  );
}
