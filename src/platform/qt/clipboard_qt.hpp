#pragma once
// The system clipboard through QClipboard. QClipboard lives on the UI
// thread; calls from other threads are carried out there and waited for.
// On X11 it also counts how often other applications take the texts it
// writes (see text_reads).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/clipboard.hpp"

namespace solvari::platform::qt {

class QtClipboardService final : public ClipboardService {
  public:
    Result<std::string> clipboard_read_text() override;
    Result<RgbaImage> clipboard_read_image() override;
    Result<void> clipboard_write_text(std::string_view text) override;
    Result<void> clipboard_write_image(const RgbaImage& image) override;
    Result<void> clipboard_clear() override;
    Result<std::string> primary_read_text() override;
    Result<void> primary_write_text(std::string_view text) override;
    Result<void> primary_clear() override;
    std::optional<std::uint64_t> text_reads(Selection selection,
                                            WindowHandle by_owner_of = kNoWindow) override;

    // The takes of one selection's texts, in all and by each application:
    // its process where the X server tells, else its X client.
    struct Takes {
        std::mutex mutex;
        std::uint64_t all = 0;
        std::map<std::uint64_t, std::uint64_t> by_application;
    };
    using TakeCount = std::shared_ptr<Takes>;

  private:
    TakeCount clipboard_takes_ = std::make_shared<Takes>();
    TakeCount primary_takes_ = std::make_shared<Takes>();
};

}  // namespace solvari::platform::qt
