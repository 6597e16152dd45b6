// Unpacking a ZIP package, in the update transport module (libzip).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include <zip.h>

#include "updater/installer.hpp"
#include "updater/transport_module.hpp"

namespace solvari_lib::updater::transport_module {

using solvari::err;
using solvari::Result;

// Works through the entries in archive order and stops at the first failure; files written before
// it stay in folder. folder must exist already, since a top-level file entry creates no directory.
Result<void> extract_zip_files(const std::filesystem::path& archive, const std::filesystem::path& folder) {
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        // Copied before zip_error_fini, because the text belongs to the error object.
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return err(text);
    }
    struct Closer {
        zip_t* z;
        ~Closer() { zip_discard(z); }
    } closer{zip};

    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        if (!raw) return err(zip_strerror(zip));
        const std::string name = raw;
        // Normalising first lets inner steps that stay inside through: "a/../b" becomes "b", while
        // "a/../../b" becomes "../b" and is refused. An absolute path is refused because folder /
        // rel would then drop folder.
        const std::filesystem::path rel = std::filesystem::path(name).lexically_normal();
        bool escapes = rel.is_absolute() || name.find('\\') != std::string::npos;
        for (const auto& part : rel)
            if (part == "..") escapes = true;
        if (escapes) return err("the archive entry " + name + " would be written outside the update folder");
        const auto target = folder / rel;
        std::error_code ec;
        if (!name.empty() && name.back() == '/') {
            std::filesystem::create_directories(target, ec);
            if (ec) return err(os_error_text(ec.value()));
            continue;
        }
        // An archive may hold a file without an entry for its directory.
        if (rel.has_parent_path()) {
            std::filesystem::create_directories(folder / rel.parent_path(), ec);
            if (ec) return err(os_error_text(ec.value()));
        }
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        if (!file) return err(zip_strerror(zip));
        // O_EXCL refuses an existing file or link, so a repeated file name fails. Mode 0700 lets
        // the owner run what is unpacked.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (fd < 0) {
            // Saved first, because zip_fclose may change errno.
            const int e = errno;
            zip_fclose(file);
            return err(os_error_text(e));
        }
        char buf[65536];
        zip_int64_t n;
        std::optional<std::string> failure;
        while ((n = zip_fread(file, buf, sizeof buf)) > 0) {
            if (::write(fd, buf, static_cast<size_t>(n)) != n) {
                failure = os_error_text(errno);
                break;
            }
        }
        // n is 0 at the end of the entry and negative on a read error; the message has to be taken
        // before file is closed.
        if (n < 0 && !failure) failure = zip_file_strerror(file);
        zip_fclose(file);
        // close can report a write error that came late; an earlier failure keeps its text.
        if (::close(fd) != 0 && !failure) failure = os_error_text(errno);
        if (failure) return err(*failure);
    }
    return solvari::success();
}

}  // namespace solvari_lib::updater::transport_module
