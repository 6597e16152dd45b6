/*
 * Converts between bytes and base64 text through one alphabet: encoding indexes it directly,
 * decoding uses a reverse table built from it at compile time. Decoding checks symbols, length and
 * padding before it produces a byte, and the unused trailing bits after.
 */
#include "updater/base64.hpp"

#include <array>
#include <cstdint>

namespace solvari_lib::updater {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_table() {
    std::array<int, 256> t{};
    // -1 marks a byte outside the alphabet, so a symbol of value 0 ("A") stays distinct from an
    // invalid one.
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}
constexpr auto kTable = make_table();

}  // namespace

solvari::Result<std::string> base64_decode(std::string_view text) {
    using solvari::err;
    // Symbols run up to the first "="; after it only "=" may follow.
    size_t symbols = 0;
    while (symbols < text.size() && text[symbols] != '=') {
        const auto b = static_cast<unsigned char>(text[symbols]);
        if (kTable[b] < 0) return err("Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(symbols) + ".");
        ++symbols;
    }
    for (size_t i = symbols; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b != '=') return err("Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(i) + ".");
    }
    const size_t padding = text.size() - symbols;
    // One symbol alone in a final group carries fewer than 8 bits.
    if (symbols % 4 == 1) return err("Invalid input length: " + std::to_string(text.size()));
    // Two symbols in the last group need two "=", three need one, and a full group needs none.
    if (padding != (4 - symbols % 4) % 4) return err("Invalid padding");

    std::string out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < symbols; ++i) {
        // For "TQ==", 19 and 16 give acc 1232 with 12 bits; shifting by 4 yields 77, "M", and
        // leaves four zero bits. "TR==" would leave a 1 there and be refused below. Older bits
        // shift out of the top of acc unharmed, as at most 12 are needed.
        acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    // Canonical form: the unused low bits of the last symbol are zero.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        const size_t last = symbols - 1;
        const auto b = static_cast<unsigned char>(text[last]);
        return err("Invalid last symbol " + std::to_string(b) + ", offset " + std::to_string(last) +
                   ", decoded value " + std::to_string(kTable[b]) + ".");
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 because size() - 2 would wrap around for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left gives two symbols and "==", two bytes give three symbols and "=".
    if (i < bytes.size()) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace solvari_lib::updater
