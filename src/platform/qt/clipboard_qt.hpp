#pragma once
// The system clipboard through QClipboard. QClipboard lives on the UI
// thread; calls from other threads are carried out there and waited for.
// On X11 it also counts how often other applications take the texts it
// writes (see text_reads).

#include <atomic>
#include <cstdint>
#include <memory>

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
    std::optional<std::uint64_t> text_reads(Selection selection) override;

    using ReadCount = std::shared_ptr<std::atomic<std::uint64_t>>;

  private:
    ReadCount clipboard_reads_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    ReadCount primary_reads_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace solvari::platform::qt
