// The pill window's page: it owns the dictation shortcut for the whole run of
// the program and answers the main window's shortcut changes.
import './pill/pill.css';
import { emit, listen } from './bridge/event';
import { SERVER_URL } from './settings';
import { SETTINGS_CHANGED_EVENT } from './status';
import { createApi } from './api/client';
import { STORAGE_KEYS, webStorage } from './storage';
import { createDictationController, type DictationApi } from './pill/controller';
import { applyShortcut } from './pill/shortcut';
import { createPillUi } from './pill/ui';
import { keepNoRequestTimings } from './requestTimings';

keepNoRequestTimings();

const text = document.getElementById('pill-text') as HTMLElement;
const ui = createPillUi(text);

// A client for the sign-in stored now; a later change in storage reaches the
// next dictation, not this one.
async function getApi(): Promise<DictationApi | null> {
  const token = await webStorage.get(STORAGE_KEYS.token);
  if (!token) return null;
  return createApi({ baseUrl: SERVER_URL, getToken: () => token });
}

const controller = createDictationController(ui, { storage: webStorage, getApi });
const apply = () => applyShortcut({ controller, storage: webStorage, emit }).catch(() => undefined);

void apply();
listen(SETTINGS_CHANGED_EVENT, () => void apply()).catch(() => undefined);
