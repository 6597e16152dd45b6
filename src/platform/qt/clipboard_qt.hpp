#pragma once
// The system clipboard through QClipboard. QClipboard lives on the UI
// thread; calls from other threads are carried out there and waited for.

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
};

}  // namespace solvari::platform::qt
