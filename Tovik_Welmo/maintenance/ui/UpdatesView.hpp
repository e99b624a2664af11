#pragma once
// The updates window's content: where the check goes, the programs with a newer version (each with
// the way to update it where it is installed, and the application's own with its installation),
// the counts of the check, the self-updater's failure, the daily check and the buttons. Redrawn on
// every change of the model or the self-updater.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/maintenance/model/UpdatesModel.hpp"

#include <QWidget>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace welmo {

class SmallSpinner;

class UpdatesView final : public QWidget {
  public:
    UpdatesView(UpdatesModel& model, SelfUpdater& updater, std::function<void()> close,
                QWidget* parent = nullptr);
    ~UpdatesView() override;
    void refresh();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void build();
    void syncReport();
    QWidget* updateRow(const AppUpdates::Update& update);

    UpdatesModel& model_;
    SelfUpdater& updater_;
    std::function<void()> close_;
    Theme theme_;
    ChangeObservers::Subscription subscription_;

    QLabel* explanation_ = nullptr;
    QWidget* checking_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* report_ = nullptr;
    QLabel* error_ = nullptr;
    QCheckBox* auto_ = nullptr;
    SmallSpinner* progress_ = nullptr;
    QPushButton* again_ = nullptr;
    std::string reportKey_;
};

} // namespace welmo
