// The other account during a burst, in a process of its own so that what it
// measures is the service, not the burst's sender: asks for its usage every
// 50 ms and sends one small dictation, until its standard input closes; then
// prints {waits: [ms...], upload: {ms, status}} as one line of JSON.
//   node probe.mjs BASE TOKEN
const [base, token] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let done = false;
process.stdin.on('end', () => (done = true)).resume();

const timed = async (send) => {
  const t0 = performance.now();
  const res = await send().catch(() => null);
  if (res) await res.arrayBuffer().catch(() => undefined);
  return { ms: performance.now() - t0, status: res ? res.status : 0 };
};
const upload = (async () => {
  await sleep(50);
  const form = new FormData();
  form.append('audio', new Blob([Buffer.alloc(2048, 1)], { type: 'audio/webm;codecs=opus' }), 'clip.webm');
  form.append('tone', 'neutral');
  return timed(() => fetch(`${base}/v1/transcribe`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form }));
})();
const waits = [];
const failed = [];
while (!done) {
  const { ms, status } = await timed(() => fetch(`${base}/v1/usage`, { headers: { Authorization: `Bearer ${token}` } }));
  (status === 200 ? waits : failed).push(ms);
  await sleep(50);
}
console.log(JSON.stringify({ waits, failed: failed.length, upload: await upload }));
