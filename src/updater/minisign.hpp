#pragma once
// minisign public keys and signatures, and the check of an update package
// against them (Ed25519 over the bytes, or over their BLAKE2b-512 digest).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace solvari_lib::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The packager that makes the program's packages and their `.sig` files.
inline constexpr std::string_view kApplicationPackager = "WebviewShell";

bool is_valid_utf8(std::string_view bytes);

// The decoded text of a key or signature file.
solvari::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
solvari::Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// From the base64 texts the settings and the manifest carry.
solvari::Result<MinisignPublicKey> decode_public_key(std::string_view base64_text);
solvari::Result<MinisignSignature> decode_signature(std::string_view base64_text);

// The first TAB-separated field of the trusted comment that starts with "version:".
std::optional<std::string> signed_version(std::string_view trusted_comment);

using Blake2b512Digest = std::array<std::uint8_t, 64>;

// BLAKE2b-512 over bytes that arrive in pieces: the message of a prehashed ("ED") signature.
class Blake2b512 {
public:
    Blake2b512();
    void update(std::string_view bytes);
    Blake2b512Digest finish();

private:
    alignas(64) unsigned char state_[384];
};

// The package as the check reaches it: its digest (computed while it
// arrived, or on demand), and its whole bytes for a legacy ("Ed") signature.
struct SignedPackage {
    std::function<Blake2b512Digest()> digest;
    std::function<solvari::Result<std::string_view>()> bytes;
};

// Key, signature, global signature, then the version the signature was made for.
solvari::Result<void> verify_update_signature(const SignedPackage& package, std::string_view pubkey_base64,
                                              std::string_view signature_base64, std::string_view version,
                                              bool require_signed_version);
// The same over bytes held in memory.
solvari::Result<void> verify_update_signature(std::string_view package, std::string_view pubkey_base64,
                                              std::string_view signature_base64, std::string_view version,
                                              bool require_signed_version);

}  // namespace solvari_lib::updater
