// Any bytes as a minisign key file, a signature file, and the base64 text of a
// signature checked against a real key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/minisign.hpp"

namespace {
// A well-formed public key; whether anything verifies under it does not matter here.
constexpr const char* kPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDdFQTQwNjhFQjA4RTNGNApSV1QwNHdqcmFFRHExK0M0M1ljUjZlcHdpL2tFT3ZpMlQ5aTlCWU9UNWZqclhqc3o0STA3TmYzYQo=";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace solvari_lib::updater;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parse_minisign_public_key(text);
    if (auto sig = parse_minisign_signature(text)) (void)signed_version(sig->trusted_comment);
    (void)decode_public_key(text);
    (void)verify_update_signature("package", kPubkey, text, "0.3.0", size % 2 == 0);
    return 0;
}
