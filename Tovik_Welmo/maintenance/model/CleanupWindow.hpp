#pragma once
// The cleanup window's owner and what its view shows. The controller makes the window on the first
// show and keeps it, prepares the model on every show, and answers a pending AI request as declined
// when the owner closes the window (never while the application ends). What the view draws (texts,
// which parts stand, what is enabled) is worked out here from the model, without a display.

#include "Tovik_Welmo/maintenance/model/CleanupModel.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

inline constexpr int kCleanupWidth = 480;
inline constexpr size_t kCleanupTooltipPaths = 12;

// The window as the controller drives it; the view layer makes it.
class CleanupWindowFrame {
  public:
    virtual ~CleanupWindowFrame() = default;
    // Fits the window to its content, centred on the screen or not.
    virtual void fit(bool centre) = 0;
    // Activates the application and brings the window to the front, focused.
    virtual void bringToFront() = 0;
    virtual void close() = 0;
    virtual bool visible() const = 0;
};

class CleanupWindowController {
  public:
    // Makes the window (once) for this controller.
    using MakeFrame = std::function<std::unique_ptr<CleanupWindowFrame>(CleanupWindowController&)>;

    CleanupWindowController(CleanupServices services, Executor& mainQueue, MakeFrame makeFrame);
    CleanupWindowController(const CleanupWindowController&) = delete;
    CleanupWindowController& operator=(const CleanupWindowController&) = delete;

    CleanupModel& model() { return model_; }
    const CleanupModel& model() const { return model_; }

    // Opens the window or brings it forward, on an AI request or on none.
    void show(const std::optional<CleanupSuggestion>& suggestion);
    // The frame tells of its closing.
    void windowWillClose();
    // The view's close action.
    void closeWindow();
    bool visible() const { return frame_ && frame_->visible(); }
    bool hasWindow() const { return frame_ != nullptr; }

    // The application is about to end: closing answers nothing.
    bool terminating = false;
    std::function<void()> openUninstall = [] {};

  private:
    CleanupModel model_;
    MakeFrame makeFrame_;
    std::unique_ptr<CleanupWindowFrame> frame_;
};

// ---- what the view shows

struct CleanupRowScreen {
    std::string id;
    std::string title;
    std::string size; // "1.5 ГБ", or "?" when unmeasured
    std::string after;
    std::optional<std::string> skipped; // "Пропущено: …"
    bool checked = false;
    bool enabled = true;
    std::string tooltip; // the first 12 paths, then "…"
};

struct CleanupScreen {
    std::string windowTitle;
    // The request header, while a request is attached.
    std::optional<std::string> requestTitle;
    std::optional<std::string> requestReason;
    std::string explanation;
    enum class List { measuring, empty, rows } list = List::rows;
    std::string listNote; // the measuring or the empty text
    std::vector<CleanupRowScreen> rows;
    bool consentShown = false;
    bool consentEnabled = false;
    std::string consentLink;
    std::string consentNote;
    std::string uninstallLink;
    std::optional<std::string> resultLine;
    std::string resultTooltip;
    std::string selectedLine;
    bool spinner = false;
    std::string doneButton;
    std::string cleanButton;
    bool cleanEnabled = false;
};

CleanupScreen cleanupScreen(const CleanupModel& model, bool russian);

// Gigabytes with one decimal ("1.5 ГБ"); below a tenth of a gigabyte whole megabytes ("30 МБ",
// "0 МБ"), as the other windows write small sizes.
std::string cleanupSize(int64_t bytes);
// The paths of an item as its tooltip: the first 12 one a line, then a line "…" when there are more.
std::string cleanupPathsTooltip(const std::vector<std::string>& paths);

} // namespace welmo
