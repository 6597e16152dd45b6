// Engine switches a bench adds to the program's own, from its
// --engine-flags='...' argument (a switch given there outranks the
// program's), so that two runs side by side compare them.
export const engineFlags = (args) => args.find((a) => a.startsWith('--engine-flags='))?.slice('--engine-flags='.length) ?? '';
