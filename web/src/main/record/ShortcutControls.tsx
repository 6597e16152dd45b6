// The dictation shortcut card of the record screen. The desktop kind checks
// each choice with the pill page, which alone registers shortcuts with the
// system; the extension shows what the browser has bound.
import { useEffect, useRef, useState, type ChangeEvent } from 'react';
import { DEFAULT_SHORTCUT, SHORTCUT_CHOICES, shortcutLabel } from '../../status';
import type { PlatformShortcuts } from '../../platform/platform';
import { Switch } from '../Switch';

export function shortcutTakenMessage(accelerator: string, mac: boolean): string {
  return `${shortcutLabel(accelerator, mac)} is used by another app. Choose a different shortcut.`;
}

export function ShortcutControls({ shortcuts }: { shortcuts?: PlatformShortcuts }) {
  if (!shortcuts) return null;
  return shortcuts.kind === 'desktop' ? (
    <DesktopShortcutControls shortcuts={shortcuts} />
  ) : (
    <ExtensionShortcutControls shortcuts={shortcuts} />
  );
}

export function DesktopShortcutControls({ shortcuts }: { shortcuts: PlatformShortcuts }) {
  const [selected, setSelected] = useState<string>(DEFAULT_SHORTCUT);
  const [loginOn, setLoginOn] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  // What the select shows right now, for a choice made before a redraw.
  const selectedNow = useRef<string>(DEFAULT_SHORTCUT);
  const live = useRef(false);

  const select = (accelerator: string) => {
    selectedNow.current = accelerator;
    setSelected(accelerator);
  };

  useEffect(() => {
    live.current = true;
    let shown = true;
    (async () => {
      let stored: string | null = null;
      try {
        stored = await shortcuts.current();
      } catch {
        // no stored choice known: the default is in force
      }
      if (!shown) return;
      const accelerator = stored || DEFAULT_SHORTCUT;
      select(accelerator);
      // Announced again on every showing, so a shortcut another app held
      // when the program started is retried.
      if (!shortcuts.choose) return;
      try {
        const answer = await shortcuts.choose(accelerator);
        if (shown && !answer.ok) setMessage(shortcutTakenMessage(accelerator, shortcuts.mac));
      } catch {
        // the adapter reports nothing but refusals
      }
    })();
    shortcuts.autostart?.get().then(
      (on) => {
        if (shown) setLoginOn(on === true);
      },
      () => undefined,
    );
    return () => {
      shown = false;
      live.current = false;
    };
  }, [shortcuts]);

  const onChoose = async (event: ChangeEvent<HTMLSelectElement>) => {
    const chosen = event.target.value;
    const previous = selectedNow.current;
    if (chosen === previous) return;
    select(chosen);
    setMessage(null);
    if (!shortcuts.choose) return;
    let answer;
    try {
      answer = await shortcuts.choose(chosen);
    } catch {
      return;
    }
    if (!answer.ok && live.current) {
      select(previous);
      setMessage(shortcutTakenMessage(chosen, shortcuts.mac));
    }
  };

  const onLogin = async (event: ChangeEvent<HTMLInputElement>) => {
    const on = event.target.checked;
    setLoginOn(on);
    try {
      await shortcuts.autostart?.set(on);
    } catch {
      if (live.current) setLoginOn(!on);
    }
  };

  return (
    <div className="controls card">
      <label>
        Shortcut
        <select value={selected} onChange={onChoose}>
          {SHORTCUT_CHOICES.map((accelerator) => (
            <option key={accelerator} value={accelerator}>
              {shortcutLabel(accelerator, shortcuts.mac)}
            </option>
          ))}
        </select>
      </label>
      {message !== null && (
        <p className="banner" role="alert">
          {message}
        </p>
      )}
      <p className="meta">Press the shortcut in any app to dictate there.</p>
      {shortcuts.autostart && (
        <div className="toggles">
          <Switch checked={loginOn} onChange={onLogin}>
            Start Solvari when I sign in
          </Switch>
        </div>
      )}
    </div>
  );
}

export function ExtensionShortcutControls({ shortcuts }: { shortcuts: PlatformShortcuts }) {
  // undefined: not known yet; null: the browser binds none.
  const [shortcut, setShortcut] = useState<string | null | undefined>(undefined);
  const [buttonOn, setButtonOn] = useState(false);
  const live = useRef(false);

  useEffect(() => {
    live.current = true;
    let shown = true;
    shortcuts.current().then(
      (bound) => {
        if (shown) setShortcut(bound || null);
      },
      () => {
        if (shown) setShortcut(null);
      },
    );
    shortcuts.micButton?.get().then(
      (on) => {
        if (shown) setButtonOn(on === true);
      },
      () => undefined,
    );
    return () => {
      shown = false;
      live.current = false;
    };
  }, [shortcuts]);

  const onButton = async (event: ChangeEvent<HTMLInputElement>) => {
    const on = event.target.checked;
    setButtonOn(on);
    let granted = false;
    try {
      granted = (await shortcuts.micButton?.set(on)) === true;
    } catch {
      granted = false;
    }
    if (on && !granted && live.current) setButtonOn(false);
  };

  return (
    <div className="controls card">
      <p>
        Shortcut <b>{shortcut === undefined ? '…' : shortcut === null ? 'Not set' : shortcut}</b>{' '}
        <button type="button" className="link" onClick={() => void shortcuts.openChromeShortcuts?.()}>
          Change
        </button>
      </p>
      <p className="meta">Press the shortcut in any text box to dictate there.</p>
      {shortcuts.micButton && (
        <div className="toggles">
          <Switch checked={buttonOn} onChange={onButton}>
            Show a mic button on websites
          </Switch>
        </div>
      )}
    </div>
  );
}
