// The History entries the memory benches open: dictations sent to the
// service directly, as the pages send them; the service answers its fixed
// transcript and keeps each clip as the entry's recording.
import { SERVICE_URL } from '../../tests/e2e/dictation/harness.mjs';

async function dictate(token, i) {
  const form = new FormData();
  const clip = Buffer.alloc(4096, i % 251);
  form.append('audio', new Blob([clip], { type: 'audio/webm;codecs=opus' }), 'clip.webm');
  form.append('tone', 'neutral');
  const res = await fetch(new URL('/v1/transcribe', SERVICE_URL), {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}` },
    body: form,
  });
  if (!res.ok) throw new Error(`dictation ${i}: ${res.status} ${await res.text()}`);
}

export async function addEntries(token, count) {
  for (let i = 0; i < count; i++) await dictate(token, i);
}
