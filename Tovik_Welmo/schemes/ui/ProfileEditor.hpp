#pragma once
// The right half of the terminal settings window: a form over one profile's working copy in six
// titled sections (profile, text, keys and scrolling, start, badge, triggers). Every keystroke, step
// and toggle is stored at once and re-applied to the open panes of the profile; scheme names stored
// for the same profile elsewhere (the scheme browser) show up without reopening.

#include "Tovik_Welmo/schemes/model/ProfileEditorModel.hpp"

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace welmo {

class ProfileStoreSignal;
class SchemePreview;

// The installed monospaced font families, as the font picker offers them (built once).
const std::vector<std::string>& monospacedFontFamilies();

// A value's label with the two step buttons beside it.
class Stepper final : public QWidget {
  public:
    Stepper(std::function<void(bool up)> step, QWidget* parent = nullptr);
    void set(const std::string& label, bool canDown, bool canUp);
    QLabel* label() const { return label_; }
    QToolButton* down() const { return down_; }
    QToolButton* up() const { return up_; }

  private:
    QLabel* label_;
    QToolButton* down_;
    QToolButton* up_;
};

class ProfileEditor final : public QWidget {
    Q_OBJECT

  public:
    struct Services {
        SchemeFileChooser* chooser = nullptr;
        // Opens the scheme browser aimed at one scheme of this profile.
        std::function<void(const std::string& profileID, TerminalProfiles::Slot slot)> browse;
        // A scheme file could not be read: the settings window's alert.
        std::function<void()> importFailed;
    };
    ProfileEditor(TerminalProfile profile, ProfileStoreSignal& store, Services services,
                  QWidget* parent = nullptr);

    ProfileEditorModel& model() { return model_; }
    const std::string& profileID() const { return id_; }

  private:
    void build();
    QWidget* triggerRow(const TerminalTrigger& trigger);
    void refresh();
    void rebuildTriggers();

    ProfileEditorModel model_;
    Services services_;
    std::string id_;
    QLineEdit* name_ = nullptr;
    QComboBox* font_ = nullptr;
    Stepper* fontSize_ = nullptr;
    QLabel* schemeName_ = nullptr;
    SchemePreview* schemePreview_ = nullptr;
    QCheckBox* lightToggle_ = nullptr;
    QWidget* lightRow_ = nullptr;
    QLabel* lightName_ = nullptr;
    SchemePreview* lightPreview_ = nullptr;
    QComboBox* cursor_ = nullptr;
    QCheckBox* blink_ = nullptr;
    QCheckBox* meta_ = nullptr;
    Stepper* scrollback_ = nullptr;
    QComboBox* directory_ = nullptr;
    QFormLayout* textRows_ = nullptr;
    QFormLayout* startRows_ = nullptr;
    QLineEdit* path_ = nullptr;
    QLineEdit* command_ = nullptr;
    QLineEdit* badge_ = nullptr;
    QVBoxLayout* triggers_ = nullptr;
    std::vector<std::string> shownTriggers_;
    bool syncing_ = false;
};

} // namespace welmo
