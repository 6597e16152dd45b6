#include "context/asset_provider.hpp"

#include <brotli/decode.h>

#include <memory>
#include <new>

#include "context/asset_hash.hpp"

namespace solvari::context {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) noexcept {
    const auto n = static_cast<std::uint32_t>(table.entries.size());
    if (n == 0 || table.displacements.empty()) return nullptr;
    auto parts = asset_hash::split(asset_hash::hash(key, table.seed));
    std::uint32_t d = table.displacements[parts.bucket_hash % table.displacements.size()];
    const AssetEntry& entry = table.entries[asset_hash::slot(parts, d, n)];
    return entry.key == key ? &entry : nullptr;
}

namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetProvider::load_asset(std::string_view key) const {
    const AssetEntry* entry = find_asset(bundle_.table, key);
    if (entry == nullptr) return std::nullopt;

    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) throw std::bad_alloc();

    // Decoded straight into the caller's buffer, which starts at the stored
    // length and doubles while the stream needs room; nothing is copied. The
    // decoder's own working memory is released before the call returns.
    std::vector<std::uint8_t> out(entry->data.size() == 0 ? 1 : entry->data.size());
    std::size_t produced = 0;
    const std::uint8_t* next_in = entry->data.data();
    std::size_t avail_in = entry->data.size();
    for (;;) {
        std::uint8_t* next_out = out.data() + produced;
        std::size_t avail_out = out.size() - produced;
        BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in,
                                                              &avail_out, &next_out, nullptr);
        produced = out.size() - avail_out;
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean the entry is not what the
            // generator wrote.
            if (avail_in != 0) return std::nullopt;
            out.resize(produced);
            return out;
        }
        if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            return std::nullopt;  // corrupt or cut short
        out.resize(out.size() * 2);
    }
}

std::vector<ScriptHash> AssetProvider::page_script_hashes(std::string_view page_key) const {
    std::vector<ScriptHash> result;
    for (const auto& page : bundle_.page_hashes) {
        if (page.page == page_key)
            result.insert(result.end(), page.hashes.begin(), page.hashes.end());
    }
    result.insert(result.end(), bundle_.script_hashes.begin(), bundle_.script_hashes.end());
    return result;
}

}  // namespace solvari::context
