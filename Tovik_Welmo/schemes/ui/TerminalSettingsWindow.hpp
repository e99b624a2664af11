#pragma once
// The terminal settings window, "Настройки терминала": the profile list with its buttons (new,
// duplicate, remove, make default), the settings for every terminal window (hot key, secure
// keyboard entry, shell integration), and the profile editor of the selected profile on the right.
// Every change goes to its owner at once; closing only hides the window, which keeps its state.

#include "Tovik_Welmo/schemes/model/SchemeFileChooser.hpp"
#include "Tovik_Welmo/schemes/model/TerminalSettingsModel.hpp"

#include <QObject>
#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QListWidget;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace welmo {

class ProfileEditor;
class ProfileStoreSignal;

class TerminalSettingsView final : public QWidget {
    Q_OBJECT

  public:
    struct Services {
        SchemeFileChooser* chooser = nullptr;
        std::function<void(const std::string& profileID, TerminalProfiles::Slot slot)> browse;
    };
    TerminalSettingsView(std::unique_ptr<TerminalSettingsModel> model, ProfileStoreSignal& store,
                         Services services, QWidget* parent = nullptr);

    TerminalSettingsModel& model() { return *model_; }
    QListWidget* profileList() const { return list_; }
    QToolButton* addButton() const { return add_; }
    QToolButton* duplicateButton() const { return duplicate_; }
    QToolButton* removeButton() const { return remove_; }
    QPushButton* defaultButton() const { return makeDefault_; }
    QComboBox* hotkeyPicker() const { return hotkey_; }
    QCheckBox* secureToggle() const { return secure_; }
    QCheckBox* integrationToggle() const { return integration_; }
    // The editor of the selected profile; none while nothing is selected.
    ProfileEditor* editor() const { return editor_; }
    // At least 520 high where the screen has the room; the list and the editor scroll.
    QSize minimumSizeHint() const override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    void refreshList();
    void refreshEditor();
    void showImportFailure();

    std::unique_ptr<TerminalSettingsModel> model_;
    ProfileStoreSignal& store_;
    Services services_;
    QListWidget* list_;
    QToolButton* add_;
    QToolButton* duplicate_;
    QToolButton* remove_;
    QPushButton* makeDefault_;
    QComboBox* hotkey_;
    QCheckBox* secure_;
    QCheckBox* integration_;
    QStackedWidget* right_;
    QWidget* empty_;
    ProfileEditor* editor_ = nullptr;
    QMessageBox* failure_ = nullptr;
    bool syncing_ = false;
};

class TerminalSettingsWindow final : public QObject {
    Q_OBJECT

  public:
    struct Services {
        ProfileStoreSignal* store = nullptr;
        Settings* settings = nullptr;
        TerminalSettingsServices settingsServices;
        TerminalSettingsView::Services view;
    };
    explicit TerminalSettingsWindow(Services services);
    ~TerminalSettingsWindow() override;

    static TerminalSettingsWindow* shared();
    static void setShared(TerminalSettingsWindow* window);

    // Builds the window on the first call, then brings it forward and makes it active.
    void show();
    QWidget* window() const { return window_; }
    TerminalSettingsView* view() const { return view_; }

  private:
    Services services_;
    QWidget* window_ = nullptr;
    TerminalSettingsView* view_ = nullptr;
};

} // namespace welmo
