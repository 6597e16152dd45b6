/*
 * Keeps a download in a private temporary folder and hands it back as a digest or as mapped bytes.
 * Calls go in order: create, append for each chunk, close, then digest or mapped. The byte count
 * that append keeps becomes the length of the mapping, and a digest without a running hash is
 * taken through that same mapping.
 */
#include "updater/package_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "updater/installer.hpp"

namespace solvari_lib::updater {

using solvari::err;
using solvari::Result;

PackageFile::~PackageFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!folder_.empty() && !keep_) {
        // With an error_code a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

Result<void> PackageFile::create(const std::filesystem::path& parent, const std::string& prefix, bool hash) {
    std::string name = (parent / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(name.data())) return err(os_error_text(errno));
    // Set before the file is opened, so the destructor removes the folder even when open fails.
    folder_ = name;
    // No extension of an installer: the archive's listing never takes it.
    path_ = folder_ / ".download";
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd_ < 0) return err(os_error_text(errno));
    if (hash) hash_.emplace();
    return solvari::success();
}

Result<void> PackageFile::append(std::string_view bytes) {
    if (hash_) hash_->update(bytes);
    // Chunks may be tiny: 3 bytes and then 10 leave head_ with 3 + 5 = 8.
    if (head_.size() < 8) head_.append(bytes.substr(0, 8 - head_.size()));
    size_ += bytes.size();
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return solvari::success();
}

Result<void> PackageFile::close() {
    // fd_ is cleared whatever close returns, so the destructor cannot close a number the system
    // has since reused.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return err(os_error_text(errno));
    return solvari::success();
}

Blake2b512Digest PackageFile::digest() {
    if (hash_) return hash_->finish();
    Blake2b512 hash;
    if (auto bytes = mapped()) hash.update(*bytes);
    return hash.finish();
}

Result<std::string_view> PackageFile::mapped() {
    if (!map_) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return err(os_error_text(errno));
        map_.emplace(fd, size_);
        ::close(fd);
        if (!map_->ok()) return err(os_error_text(map_->error));
    }
    return map_->view();
}

void PackageFile::release_mapping() { map_.reset(); }

PackageFile::Mapping::Mapping(int fd, std::uint64_t size) : size(size) {
    // mmap refuses a length of zero, so an empty file stays unmapped and its view is empty.
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) error = errno;
    else data = p;
}

PackageFile::Mapping::~Mapping() {
    if (data) ::munmap(data, size);
}

std::string_view PackageFile::Mapping::view() const {
    return data ? std::string_view(static_cast<const char*>(data), size) : "";
}

}  // namespace solvari_lib::updater
