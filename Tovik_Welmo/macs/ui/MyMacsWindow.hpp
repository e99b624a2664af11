#pragma once
// The My Macs window: a sidebar of "Все Mac", this Mac and every paired Mac with the dot of its
// level, and the page it selects (all cards, one Mac's detail, or a hint); the add-Mac sheet. The
// watched Macs connect while the window is open and disconnect when it closes; a closed window is
// built afresh at the next show.

#include "Tovik_Welmo/macs/model/AddMacSheet.hpp"
#include "Tovik_Welmo/macs/model/MyMacs.hpp"
#include "Tovik_Welmo/macs/ui/MacViews.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "Tovik_Welmo/shell/ui/Monitor.hpp"

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace welmo {

// What this Mac's buttons do on the local machine.
struct LocalMacActions {
    // This Mac's status; without it, the monitor's latest sample.
    std::function<std::optional<RemoteStatus>()> status;
    std::function<void(const RemoteApp&, bool force)> quit;
    std::function<void(const RemoteTask&)> stop;
    std::function<std::optional<MonitorCore::IgnoredQuit>()> ignoredQuit;
    std::function<void()> forceQuitIgnored;
    std::function<void()> keepIgnored;
};

// The sheet over the window: the link field, its message, "Отмена" (Escape) and "Добавить" (Return).
class AddMacSheetView final : public QDialog {
  public:
    // Without a link the clipboard's pairing link fills the field.
    AddMacSheetView(MyMacs& macs, std::function<void(const std::string&)> added,
                    const std::optional<std::string>& link, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QPushButton* addButton() const { return add_; }
    std::optional<std::string> errorText() const;

  private:
    void submit();
    MyMacs& macs_;
    std::function<void(const std::string&)> added_;
    AddMacSheet sheet_;
    QLineEdit* field_ = nullptr;
    QPushButton* add_ = nullptr;
    class QLabel* error_ = nullptr;
};

class MyMacsView final : public QWidget {
  public:
    MyMacsView(Monitor* monitor, MyMacs& macs, LocalMacActions actions, QWidget* parent = nullptr);
    ~MyMacsView() override;
    // At least 760x480 where the screen has the room; larger where a larger desktop font needs it.
    QSize minimumSizeHint() const override;

    const std::optional<std::string>& selection() const { return selection_; }
    void select(const std::optional<std::string>& selection);
    // Opens the add sheet; a given link fills the field in place of the clipboard's.
    void openAddSheet(const std::optional<std::string>& link = std::nullopt);
    AddMacSheetView* addSheet() const { return sheet_; }
    QListWidget* sidebar() const { return sidebar_; }
    QWidget* detail() const { return detail_; }
    // Builds the sidebar and the page again, once, on the next turn of the event loop.
    void refreshSoon();
    void refresh();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void observePeers();
    void rebuildSidebar();
    void rebuildDetail();
    std::optional<RemoteStatus> localStatus() const;

    QPointer<Monitor> monitor_;
    MyMacs& macs_;
    LocalMacActions actions_;
    std::optional<std::string> selection_ = std::string("all");
    QListWidget* sidebar_ = nullptr;
    class QVBoxLayout* detailColumn_ = nullptr;
    QWidget* detail_ = nullptr;
    QPointer<AddMacSheetView> sheet_;
    std::vector<std::pair<std::weak_ptr<MacPeer>, uint64_t>> observed_;
    bool refreshPending_ = false;
    bool building_ = false;
};

class MyMacsWindow final {
  public:
    MyMacsWindow(MyMacs& macs, Settings& settings, LocalMacActions actions);
    ~MyMacsWindow();

    // Builds the window when there is none, then brings it to the front.
    void show(Monitor* monitor);
    // Shows the window with the add sheet open on the link.
    void showAddSheet(Monitor* monitor, const std::string& link);
    QWidget* window() const { return window_; }
    MyMacsView* view() const { return view_; }

  private:
    class Frame;
    void closed();

    MyMacs& macs_;
    Settings& settings_;
    LocalMacActions actions_;
    QPointer<QWidget> window_;
    QPointer<MyMacsView> view_;
    // A closed frame waiting for the event loop to delete it; its view names the list, so it goes
    // with this window at the latest.
    QPointer<QWidget> closing_;
};

} // namespace welmo
