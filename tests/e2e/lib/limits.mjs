// Every wait in the desktop tests polls for the event it waits for; its limit
// only decides how long a stuck run takes to fail. A busy or small machine is
// slow, so each limit the tests name is stretched by one factor here
// (SOLVARI_TEST_SLACK, 4 unless set).
const factor = Number(process.env.SOLVARI_TEST_SLACK);
export const SLACK = Number.isFinite(factor) && factor > 0 ? factor : 4;

export function limit(ms) {
  return ms * SLACK;
}
