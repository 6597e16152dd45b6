import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LoginScreen } from './LoginScreen';

type Respond = (url: string, init: RequestInit) => Promise<Response>;
let respond: Respond;
const fetchSpy = vi.fn((url: string, init: RequestInit) => respond(url, init));

beforeEach(() => {
  vi.stubGlobal('fetch', fetchSpy);
  fetchSpy.mockClear();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const jsonAnswer = (status: number, body: unknown) =>
  Promise.resolve(new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } }));

function fill(email: string, password: string) {
  fireEvent.change(screen.getByLabelText('Email'), { target: { value: email } });
  fireEvent.change(screen.getByLabelText('Password'), { target: { value: password } });
}
const submitButton = () => document.querySelector('button[type=submit]') as HTMLButtonElement;
const submit = () => fireEvent.submit(submitButton().form!);

describe('LoginScreen', () => {
  it.each([
    ['login', 'Sign in', 'current-password', null, 'New here? Create an account', '/v1/auth/login'],
    ['register', 'Create account', 'new-password', '8', 'Have an account? Sign in', '/v1/auth/register'],
  ] as const)('in %s mode labels, hints and sends to the right operation', async (mode, label, hint, min, switchLabel, path) => {
    respond = () => jsonAnswer(200, { access_token: 'tok' });
    const onAuthenticated = vi.fn(async () => undefined);
    render(<LoginScreen serverUrl="http://svc.test/" onAuthenticated={onAuthenticated} initialMode={mode} />);
    const password = screen.getByLabelText('Password');
    expect([password.getAttribute('autocomplete'), password.getAttribute('minlength')]).toEqual([hint, min]);
    expect(screen.getByLabelText('Email')).toHaveProperty('type', 'email');
    expect(screen.getByRole('button', { name: switchLabel })).toBeTruthy();
    fill('Ann@Example.COM', ' x ');
    await act(async () => submit());
    expect(submitButton().textContent).toBe(label);
    const [url, init] = fetchSpy.mock.calls[0];
    expect(url).toBe('http://svc.test' + path);
    expect(JSON.parse(init.body as string)).toEqual({ email: 'Ann@Example.COM', password: ' x ' });
    expect(Object.keys(init.headers as object)).not.toContain('Authorization');
    expect(onAuthenticated).toHaveBeenCalledWith('tok');
  });

  it('is busy while waiting, then shows the failure and is usable again', async () => {
    let answer!: (r: Response) => void;
    respond = () => new Promise((r) => (answer = r));
    render(<LoginScreen serverUrl="http://svc.test" onAuthenticated={async () => undefined} />);
    fill('a@b.c', 'p');
    await act(async () => submit());
    expect(submitButton().disabled).toBe(true);
    expect(submitButton().textContent).toBe('Please wait…');
    // A second submission while busy sends nothing.
    await act(async () => submit());
    expect(fetchSpy).toHaveBeenCalledTimes(1);
    await act(async () => answer(new Response('{"error":"invalid_credentials","message":"no"}', { status: 401 })));
    expect(screen.getByRole('alert').textContent).toBe('Wrong email or password.');
    expect(screen.getByRole('alert').className).toBe('banner');
    expect(submitButton().disabled).toBe(false);
    expect(submitButton().textContent).toBe('Sign in');
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('a@b.c');
  });

  it.each([
    ['taken e-mail', () => jsonAnswer(409, { error: 'email_taken', message: 'x' }), 'An account with this email already exists.'],
    ['no connection', () => Promise.reject(new TypeError('Failed to fetch')), "Can't reach the Solvari server. Check the server URL and your connection."],
    ['server error with reference', () => Promise.resolve(new Response('{"error":"boom","message":"Database down"}', { status: 503, headers: { 'X-Request-ID': 'r9' } })), 'Database down (Ref: r9)'],
    ['answer without a token', () => jsonAnswer(200, {}), "The server didn't send a sign-in token. Please try again."],
    ['null answer', () => jsonAnswer(200, null), "The server didn't send a sign-in token. Please try again."],
    ['list answer', () => jsonAnswer(200, [{ access_token: 'tok' }]), "The server didn't send a sign-in token. Please try again."],
    ['token that is not a text', () => jsonAnswer(200, { access_token: 42 }), "The server didn't send a sign-in token. Please try again."],
  ])('shows the text for a %s', async (_name, r, text) => {
    respond = r as Respond;
    render(<LoginScreen serverUrl="http://svc.test" onAuthenticated={async () => undefined} />);
    fill('a@b.c', 'password');
    await act(async () => submit());
    expect(screen.getByRole('alert').textContent).toBe(text);
  });

  it('shows a failure to store the token', async () => {
    respond = () => jsonAnswer(200, { access_token: 't' });
    render(<LoginScreen serverUrl="http://svc.test" onAuthenticated={() => Promise.reject(new Error('Storage is full'))} />);
    fill('a@b.c', 'password');
    await act(async () => submit());
    expect(screen.getByRole('alert').textContent).toBe('Storage is full');
  });

  it('switching modes clears the error and keeps both texts', async () => {
    respond = () => jsonAnswer(401, { error: 'invalid_credentials', message: '' });
    render(<LoginScreen serverUrl="http://svc.test" onAuthenticated={async () => undefined} />);
    fill('a@b.c', 'secret');
    await act(async () => submit());
    expect(screen.queryByRole('alert')).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'New here? Create an account' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(submitButton().textContent).toBe('Create account');
    expect(screen.getByLabelText('Password').getAttribute('autocomplete')).toBe('new-password');
    expect([(screen.getByLabelText('Email') as HTMLInputElement).value, (screen.getByLabelText('Password') as HTMLInputElement).value]).toEqual(['a@b.c', 'secret']);
  });

  it('has a back button above the logo only when asked for', () => {
    const onBack = vi.fn();
    const { container, unmount } = render(<LoginScreen serverUrl="x" onAuthenticated={async () => undefined} onBack={onBack} />);
    const card = container.querySelector('.login > .card.login-card')!;
    expect(card.firstElementChild!.className).toBe('link back');
    expect(card.children[1].className).toBe('brand brand-lg');
    expect(card.querySelector('.logo-mark')!.getAttribute('width')).toBe('48');
    expect(card.querySelector('.tagline')!.textContent).toBe('Speak naturally. Get polished text.');
    fireEvent.click(screen.getByRole('button', { name: '← Back' }));
    expect(onBack).toHaveBeenCalled();
    unmount();
    render(<LoginScreen serverUrl="x" onAuthenticated={async () => undefined} />);
    expect(screen.queryByRole('button', { name: '← Back' })).toBeNull();
  });
});
