#pragma once
// The colour-scheme browser's content: the search bar with the dark/light filter, the scheme list,
// the detail pane (sample, palette strip, origin, the collection's credit and licence), and the bar
// of Import, Export, the choice, Cancel and Apply. All state is the model's; the view shows it and
// calls its operations.

#include "Tovik_Welmo/schemes/model/SchemeBrowserModel.hpp"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QListView;
class QMessageBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace welmo {

class ProfileStoreSignal;
class SchemeListModel;

class SchemeBrowser final : public QWidget {
    Q_OBJECT

  public:
    SchemeBrowser(std::shared_ptr<SchemeBrowserModel> model, ProfileStoreSignal& store,
                  SchemeFileChooser& chooser, std::function<void()> close, std::function<void()> beep,
                  QWidget* parent = nullptr);

    SchemeBrowserModel& model() { return *model_; }
    // At least 640x440; larger where a larger desktop font needs it.
    QSize minimumSizeHint() const override;
    QLineEdit* searchField() const { return search_; }
    QListView* list() const { return list_; }
    SchemeListModel* rows() const { return rows_; }
    QComboBox* choicePicker() const { return choice_; }
    QPushButton* applyButton() const { return apply_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* exportButton() const { return export_; }
    QToolButton* licenseButton() const { return license_; }
    // The filter's three buttons: all, dark, light.
    QButtonGroup* filterButtons() const { return filter_; }
    void exportPicked(SchemeFormat format);
    // The collection licence's popover; none while closed.
    QWidget* licensePopover() const { return popover_; }

  private:
    void refresh();
    void refreshList();
    void refreshDetail();
    void showImportFailure();
    void showLicense();

    std::shared_ptr<SchemeBrowserModel> model_;
    SchemeFileChooser& chooser_;
    std::function<void()> close_;
    std::function<void()> beep_;
    QLineEdit* search_;
    QButtonGroup* filter_;
    QListView* list_;
    SchemeListModel* rows_;
    QWidget* detail_;
    QVBoxLayout* detailTop_;
    QToolButton* license_;
    QPushButton* import_;
    QPushButton* export_;
    QComboBox* choice_;
    QPushButton* cancel_;
    QPushButton* apply_;
    QMessageBox* failure_ = nullptr;
    // Cleared by Qt when the popover goes, also while this browser's own destruction deletes it.
    QPointer<QWidget> popover_;
    bool syncing_ = false;
    std::string listedQuery_;
    int listedFilter_ = -1;
    std::vector<std::string> listedNames_;
    std::optional<std::string> shownDetail_;
    bool detailShown_ = false;
};

} // namespace welmo
