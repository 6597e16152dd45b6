// Build-time generator of embedded data.
//
//   solvari_assetgen assets <dist dir> <output.cpp> [function]
//       Every file of the web build becomes one brotli stream (22-bit window)
//       under "/" + its relative path, in a perfect-hash map; every ".js" file
//       gets its "'sha256-<base64>'" digest in the sorted script hash list. The
//       output defines solvari::context::embedded_asset_bundle(), or the
//       given function (tests build fixture tables with it).
//
//   solvari_assetgen blobs <output.cpp> <header> <type> <function> <id>=<file>...
//       Files stored as they are, as a static array of {id, bytes} records of
//       <type> returned by <function> (declared in <header>).

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "context/asset_hash.hpp"

namespace fs = std::filesystem;

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
    // Written beside and renamed, so an interrupted run never leaves half a file.
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw Failure("cannot write " + tmp.string());
        out << text;
        if (!out.flush()) throw Failure("cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
}

std::vector<std::uint8_t> brotli_compress(const std::vector<std::uint8_t>& plain) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) size = plain.size() + 1024;
    std::vector<std::uint8_t> out(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, plain.size(),
                               plain.data(), &size, out.data())) {
        throw Failure("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string script_hash(const std::vector<std::uint8_t>& plain) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, plain.data(), plain.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// A C++ string literal holding exactly these bytes.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x\" \"", c);
            out += buf;
        }
    }
    return out + "\"";
}

void emit_bytes(std::ostringstream& out, const std::string& name,
                const std::vector<std::uint8_t>& bytes) {
    // An array never has length zero in C++; an empty file gets one unused byte.
    out << "alignas(16) const std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out << "\n    ";
        out << static_cast<unsigned>(bytes[i]) << ',';
    }
    if (bytes.empty()) out << '0';
    out << "\n};\n";
}

struct PerfectHash {
    std::uint64_t seed = 0;
    std::vector<std::uint32_t> displacements;
    std::vector<std::size_t> slot_of_key;  // index into the entries array for each key
};

PerfectHash build_perfect_hash(const std::vector<std::string>& keys) {
    namespace ah = solvari::context::asset_hash;
    const auto n = static_cast<std::uint32_t>(keys.size());
    const std::uint32_t buckets = std::max<std::uint32_t>(1, (n + 3) / 4);
    for (std::uint64_t seed = 1; seed < 10000; ++seed) {
        std::vector<ah::Parts> parts;
        for (const auto& k : keys) parts.push_back(ah::split(ah::hash(k, seed)));
        std::vector<std::vector<std::size_t>> members(buckets);
        for (std::size_t i = 0; i < keys.size(); ++i)
            members[parts[i].bucket_hash % buckets].push_back(i);
        std::vector<std::uint32_t> order(buckets);
        for (std::uint32_t b = 0; b < buckets; ++b) order[b] = b;
        std::stable_sort(order.begin(), order.end(),
                         [&](auto a, auto b) { return members[a].size() > members[b].size(); });

        PerfectHash ph{seed, std::vector<std::uint32_t>(buckets, 0),
                       std::vector<std::size_t>(keys.size())};
        std::vector<bool> taken(n, false);
        bool ok = true;
        for (std::uint32_t b : order) {
            if (members[b].empty()) continue;
            bool placed = false;
            for (std::uint64_t d = 0; d < std::uint64_t{n} * n && !placed; ++d) {
                std::vector<std::uint32_t> slots;
                bool fits = true;
                for (std::size_t i : members[b]) {
                    std::uint32_t s = ah::slot(parts[i], static_cast<std::uint32_t>(d), n);
                    if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
                        fits = false;
                        break;
                    }
                    slots.push_back(s);
                }
                if (!fits) continue;
                for (std::size_t j = 0; j < slots.size(); ++j) {
                    taken[slots[j]] = true;
                    ph.slot_of_key[members[b][j]] = slots[j];
                }
                ph.displacements[b] = static_cast<std::uint32_t>(d);
                placed = true;
            }
            if (!placed) {
                ok = false;
                break;
            }
        }
        if (ok) return ph;
    }
    throw Failure("no perfect hash found for the asset keys");
}

int generate_assets(const fs::path& dist, const fs::path& output, const std::string& function) {
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        throw Failure(
            "the web build output " + dist.string() +
            " does not exist: the web build must run before the asset table is generated");
    }
    std::vector<std::string> keys;
    for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator();
         ++it) {
        if (!it->is_regular_file()) continue;
        keys.push_back("/" + fs::relative(it->path(), dist).generic_string());
    }
    if (keys.empty()) {
        throw Failure("the web build output " + dist.string() +
                      " is empty: the web build produced no files");
    }
    std::sort(keys.begin(), keys.end());
    if (keys.size() > 60000) throw Failure("too many files in the web build output");

    PerfectHash ph = build_perfect_hash(keys);

    std::ostringstream out;
    out << "// Generated by solvari_assetgen from the web build; do not edit.\n"
           "#include <cstdint>\n\n#include \"context/asset_provider.hpp\"\n\n"
           "namespace {\n\n";
    std::vector<std::string> hashes;
    std::vector<std::size_t> stored(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto plain = read_file(dist / keys[i].substr(1));
        auto packed = brotli_compress(plain);
        stored[i] = packed.size();
        out << "// " << literal(keys[i]) << ": " << plain.size() << " bytes, " << packed.size()
            << " stored\n";
        emit_bytes(out, "kAsset" + std::to_string(i), packed);
        if (keys[i].size() >= 3 && keys[i].compare(keys[i].size() - 3, 3, ".js") == 0) {
            hashes.push_back(script_hash(plain));
        }
    }
    std::sort(hashes.begin(), hashes.end());

    std::vector<std::size_t> key_in_slot(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) key_in_slot[ph.slot_of_key[i]] = i;

    out << "\nconstexpr solvari::context::AssetEntry kEntries[] = {\n";
    for (std::size_t s = 0; s < keys.size(); ++s) {
        std::size_t i = key_in_slot[s];
        out << "    {" << literal(keys[i]) << ", {kAsset" << i << ", " << stored[i] << "}},\n";
    }
    out << "};\n\nconstexpr std::uint32_t kDisplacements[] = {";
    for (auto d : ph.displacements) out << d << ", ";
    out << "};\n\n";
    if (hashes.empty()) {
        out << "constexpr std::span<const solvari::context::ScriptHash> kScriptHashes{};\n";
    } else {
        out << "constexpr solvari::context::ScriptHash kScriptHashes[] = {\n";
        for (const auto& h : hashes) out << "    {" << literal(h) << "},\n";
        out << "};\n";
    }
    out << "\n}  // namespace\n\nsolvari::context::AssetBundle " << function
        << "() {\n"
           "    using namespace solvari::context;\n"
           "    return AssetBundle{AssetTable{"
        << ph.seed << "ULL, kDisplacements, kEntries}, kScriptHashes, {}};\n}\n";
    write_file(output, out.str());
    return 0;
}

int generate_blobs(int argc, char** argv) {
    if (argc < 6)
        throw Failure("usage: blobs <output.cpp> <header> <type> <function> <id>=<file>...");
    fs::path output = argv[2];
    std::string header = argv[3], type = argv[4], function = argv[5];
    std::ostringstream out;
    out << "// Generated by solvari_assetgen; do not edit.\n#include <cstdint>\n#include "
           "<span>\n\n#include "
        << literal(header) << "\n\nnamespace {\n\n";
    std::vector<std::string> ids;
    std::vector<std::size_t> sizes;
    for (int i = 6; i < argc; ++i) {
        std::string arg = argv[i];
        auto eq = arg.find('=');
        if (eq == std::string::npos) throw Failure("expected <id>=<file>, got " + arg);
        ids.push_back(arg.substr(0, eq));
        auto bytes = read_file(arg.substr(eq + 1));
        sizes.push_back(bytes.size());
        emit_bytes(out, "kBlob" + std::to_string(ids.size() - 1), bytes);
    }
    out << "\n}  // namespace\n\nstd::span<const " << type << "> " << function << "() {\n";
    if (ids.empty()) {
        out << "    return {};\n}\n";
    } else {
        out << "    static const " << type << " blobs[] = {\n";
        for (std::size_t i = 0; i < ids.size(); ++i) {
            out << "        {" << ids[i] << ", {kBlob" << i << ", " << sizes[i] << "}},\n";
        }
        out << "    };\n    return blobs;\n}\n";
    }
    write_file(output, out.str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (sodium_init() < 0) throw Failure("libsodium could not be initialised");
        std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "assets" && (argc == 4 || argc == 5)) {
            return generate_assets(argv[2], argv[3],
                                   argc == 5 ? argv[4] : "solvari::context::embedded_asset_bundle");
        }
        if (mode == "blobs") return generate_blobs(argc, argv);
        std::cerr << "usage: solvari_assetgen assets <dist dir> <output.cpp> [function]\n"
                     "       solvari_assetgen blobs <output.cpp> <header> <type> <function> "
                     "<id>=<file>...\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "solvari_assetgen: error: " << e.what() << '\n';
        return 1;
    }
}
