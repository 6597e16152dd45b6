// One request shared by every caller until it succeeds. A failed one (the
// service not up yet at login, the network down, an expired sign-in) is
// forgotten once it has settled, so the next caller asks again instead of
// living with that failure for the life of the page; until then it reads as
// null.
export function keptOnSuccess<T>(): (load: () => Promise<T>) => Promise<T | null> {
  let kept: Promise<T | null> | null = null;
  return (load) => {
    if (!kept) {
      const attempt: Promise<T | null> = new Promise<T>((resolve) => resolve(load())).catch(() => {
        if (kept === attempt) kept = null;
        return null;
      });
      kept = attempt;
    }
    return kept;
  };
}
