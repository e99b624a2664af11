#pragma once
// The guide window: the guide's HTML page in the owner's language in a text browser, 820 by 860
// points when first shown and centred, kept when closed. Links between the guide's own files stay
// in the window; every other link opens in the default browser. Without a shipped guide the
// online guide opens in the browser, and without that address too the window says so.

#include "Tovik_Welmo/shell/model/Settings.hpp"

#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

namespace welmo {

struct HelpSources {
    std::optional<std::string> folder; // the shipped guide
    std::optional<std::string> onlineAddress;
    // A stored online-guide host that is no host name, told in the window when nothing else shows.
    std::optional<std::string> unusableHost;
    std::string language = "ru";
    std::function<void(const QUrl&)> openInBrowser;

    // The guide beside this program, the owner's language, the online address from the settings and
    // the desktop's browser; a stored host that cannot be used is told to `log`.
    static HelpSources application(const Settings& settings,
                                   const std::function<void(const std::string&)>& log);
};

// The page view. In a dark palette a picture is taken from "pictures-dark" beside "pictures" when
// the guide has it there.
class GuideBrowser final : public QTextBrowser {
  public:
    explicit GuideBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;

  protected:
    void changeEvent(QEvent* event) override;
};

class HelpWindow final {
  public:
    explicit HelpWindow(HelpSources sources);
    ~HelpWindow();
    HelpWindow(const HelpWindow&) = delete;
    HelpWindow& operator=(const HelpWindow&) = delete;

    // Shows the page (at the anchor, when one is given), loaded again, and brings the window forward.
    void show(const std::optional<std::string>& anchor);

    // Null until the first show that needed it.
    QWidget* window() const { return window_; }
    GuideBrowser* browser() const { return browser_; }

  private:
    void follow(const QUrl& link);

    HelpSources sources_;
    QPointer<QWidget> window_;
    QPointer<GuideBrowser> browser_;
};

} // namespace welmo
