// Nothing in the pages reads the engine's request timings, and it keeps those
// of a page's last 250 requests, each with native objects behind it: about
// 1.5 MiB in the main page once History and Record had been shown 60 times,
// and about 0.5 MiB in the pill's, full from some 125 dictations on (two
// requests or more a dictation); the extension's recording page uploads as
// often. Each page calls this first.
export function keepNoRequestTimings(): void {
  performance.setResourceTimingBufferSize?.(0);
}
