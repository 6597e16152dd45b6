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
#include "platform/qt/x11_selections.hpp"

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
    bool has_primary() override;
    std::optional<std::uint64_t> owner(Selection selection) override;
    std::optional<bool> owns(Selection selection) override;
    std::optional<std::uint64_t> text_reads(Selection selection,
                                            WindowHandle by_owner_of = kNoWindow) override;
    // Every target of an X11 selection (see X11Selections); elsewhere none.
    Result<ClipboardForms> read_forms(Selection selection, std::size_t limit) override;
    Result<void> write_forms(Selection selection, const ClipboardForms& forms) override;

    // The takes of one selection's texts, in all and by each application:
    // its process where the X server tells, else its X client.
    struct Takes {
        std::mutex mutex;
        std::uint64_t all = 0;
        std::map<std::uint64_t, std::uint64_t> by_application;
    };
    using TakeCount = std::shared_ptr<Takes>;

  private:
    X11Selections* selections();

    std::mutex selections_mutex_;
    std::unique_ptr<X11Selections> selections_;
    TakeCount clipboard_takes_ = std::make_shared<Takes>();
    TakeCount primary_takes_ = std::make_shared<Takes>();
};

}  // namespace solvari::platform::qt
