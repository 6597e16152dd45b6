// The local service's speech recogniser: one PocketSphinx decoder, loaded
// once and kept for every request, so a transcription costs the decoding
// alone and not the model load (about a second). The service runs several
// of these and hands each a piece of a clip cut at a pause.
//
// Every request is decoded as one utterance on its own, with nothing carried
// over from an earlier one, so a clip is heard the same whichever requests
// came before it, the first one after start too: each request starts a new
// stream, so the front end estimates the noise it subtracts from this audio
// alone (otherwise the estimate runs on from one utterance into the next),
// and the cepstral mean the features are normalised by is taken from the
// request's own audio (the model's batch normalisation, which needs the
// whole utterance in one call).
//
// Protocol on standard input and output, one request at a time:
//   start:    the helper writes "ready\n" once the model is loaded
//   request:  a 4-byte little-endian byte count N, then N bytes of 16 kHz
//             mono signed 16-bit little-endian PCM
//   answer:   one line, "ok " + the recognised words (nothing after "ok "
//             when no word was heard), or "error " + a reason
// End of input ends the helper with status 0; a malformed request (an odd
// or oversized count, a short body) ends it with status 2.
//
// Options: --hmm DIR --lm FILE --dict FILE (default: Debian's US-English
// model under /usr/share/pocketsphinx/model/en-us).

#include <pocketsphinx.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// 295 s, the longest clip the pages send, is 9.4 MB at 16 kHz; leave room.
constexpr std::uint32_t max_request_bytes = 64u * 1024u * 1024u;

bool read_exact(void* buffer, std::size_t size) {
  return std::fread(buffer, 1, size, stdin) == size;
}

void answer(std::string_view kind, std::string_view text) {
  std::string line(kind);
  line += ' ';
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string decode(ps_decoder_t* ps, const std::vector<int16>& samples) {
  if (samples.empty()) return {};
  // A new stream, and the whole request in one call marked as a full
  // utterance: only then are the noise estimate and the normalisation
  // computed from this audio alone.
  if (ps_start_stream(ps) < 0 || ps_start_utt(ps) < 0) return {};
  ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE);
  ps_end_utt(ps);
  int32 score = 0;
  const char* hyp = ps_get_hyp(ps, &score);
  return hyp ? hyp : "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string model = "/usr/share/pocketsphinx/model/en-us";
  std::string hmm = model + "/en-us";
  std::string lm = model + "/en-us.lm.bin";
  std::string dict = model + "/cmudict-en-us.dict";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 < argc && arg == "--hmm") {
      hmm = argv[++i];
    } else if (i + 1 < argc && arg == "--lm") {
      lm = argv[++i];
    } else if (i + 1 < argc && arg == "--dict") {
      dict = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--hmm DIR] [--lm FILE] [--dict FILE]\n", argv[0]);
      return 2;
    }
  }

  // The first pass keeps at most 3,000 of the model's states alive per
  // frame (the library's default is ten times that): with the large
  // US-English vocabulary most of the decoding time went into states that
  // never make it into the answer. On the recognition bench's spoken clips
  // it decodes in about 60 % of the time with as many words wrong; 2,500
  // already got more words wrong there.
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                 dict.c_str(), "-maxhmmpf", "3000", "-logfn", "/dev/null", nullptr);
  ps_decoder_t* ps = config ? ps_init(config) : nullptr;
  if (!ps) {
    std::fprintf(stderr, "recognizer: cannot load the speech model from %s\n", hmm.c_str());
    return 1;
  }
  answer("ready", "");

  std::vector<int16> samples;
  for (;;) {
    unsigned char head[4];
    std::size_t got = std::fread(head, 1, sizeof head, stdin);
    if (got == 0 && std::feof(stdin)) break;
    if (got != sizeof head) return 2;
    std::uint32_t bytes = head[0] | (head[1] << 8) | (head[2] << 16) | (std::uint32_t(head[3]) << 24);
    if (bytes % 2 != 0 || bytes > max_request_bytes) {
      std::fprintf(stderr, "recognizer: refused a request of %u bytes\n", bytes);
      return 2;
    }
    samples.resize(bytes / 2);
    if (bytes > 0 && !read_exact(samples.data(), bytes)) return 2;
    answer("ok", decode(ps, samples));
  }
  ps_free(ps);
  cmd_ln_free_r(config);
  return 0;
}
