#pragma once
// An update package as it arrives: written to a private file from its first
// byte, its BLAKE2b-512 digest taken on the way when the signature covers
// the digest, and mapped whole for a signature over the bytes themselves.
// Each chunk is hashed and written straight from the client's buffer: no
// copy of it is kept, so the cost is that of saving the file and hashing it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "updater/minisign.hpp"

namespace solvari_lib::updater {

// The package file in a folder of its own that only this user can enter
// (mkdtemp makes it 0700). Until it is released the folder goes with it, so
// nothing is left of a failed install.
class PackageFile {
public:
    PackageFile() = default;
    ~PackageFile();
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    // The folder `prefix` + 6 random characters in `parent`, and the file in it.
    solvari::Result<void> create(const std::filesystem::path& parent, const std::string& prefix, bool hash);
    solvari::Result<void> append(std::string_view bytes);
    solvari::Result<void> close();

    // The digest from the bytes as they came, or read back when none was kept.
    Blake2b512Digest digest();
    // The whole file, mapped for as long as this lives.
    solvari::Result<std::string_view> mapped();
    void release_mapping();

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& path() const { return path_; }
    std::string_view first_bytes() const { return head_; }
    std::uint64_t size() const { return size_; }
    bool created() const { return !folder_.empty(); }
    // The installer runs from the folder: it stays when the process ends.
    void keep() { keep_ = true; }

private:
    struct Mapping {
        Mapping(int fd, std::uint64_t size);
        ~Mapping();
        bool ok() const { return error == 0; }
        std::string_view view() const;
        void* data = nullptr;
        std::uint64_t size;
        int error = 0;
    };

    std::filesystem::path folder_, path_;
    int fd_ = -1;
    std::optional<Blake2b512> hash_;
    std::string head_;
    std::uint64_t size_ = 0;
    std::optional<Mapping> map_;
    bool keep_ = false;
};

}  // namespace solvari_lib::updater
