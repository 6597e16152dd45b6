// A garbage collection asked of the page's engine. The desktop program
// starts the engine with its collector exposed; elsewhere this does nothing.
//
// The pages' heaps are small, so the engine may go a long time without a
// collection of its own, and the objects a dictation or a screen leaves
// behind hold native memory (the engine's own objects behind the page's
// elements and requests, a recording's stream and pieces) until they are
// collected. Left to pile up, that garbage raises the highest use, and the
// engine and the allocator keep the pages they took for it: the main page's
// renderer grew some 2.5 MiB in 200 History openings that way, and stayed
// flat with a collection at each screen change. So one is asked for each
// time such objects have just become unreachable.
export function collectGarbage(): void {
  (globalThis as { gc?: () => void }).gc?.();
}
