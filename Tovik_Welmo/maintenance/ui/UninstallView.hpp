#pragma once
// The uninstall window's content: an AI tool's request, what a removal does, the searchable list of
// programs, the selected program with its leftovers, quitting a running program, the result of the
// last removal, the items that could not be removed with their retry, the Trash-or-delete choice and
// the button that starts the removal (behind a question when nothing can be brought back). It keeps
// no data of its own beyond the question being open; every change of the model is drawn again.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"

#include <QFrame>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace welmo {

// A small indeterminate progress indicator: a turning arc.
class SmallSpinner final : public QWidget {
  public:
    explicit SmallSpinner(QColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    QColor color_;
    QTimer timer_;
    int angle_ = 0;
};

// A rounded rectangle behind its content: a fill and an outline, either of which may be clear.
class RoundedBox final : public QFrame {
  public:
    RoundedBox(qreal radius, QColor fill, QColor outline, QWidget* parent = nullptr);
    void setColors(QColor fill, QColor outline);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    qreal radius_;
    QColor fill_;
    QColor outline_;
};

// A button in the bordered-prominent style: accent fill, white text, faded when disabled.
QPushButton* prominentStyleButton(const std::string& text, const Theme& theme);
QString prominentStyle(const Theme& theme);

class UninstallView final : public QWidget {
  public:
    UninstallView(UninstallModel& model, std::function<void()> close, bool confirming = false,
                  QWidget* parent = nullptr);
    ~UninstallView() override;

    // Draws the model's current state.
    void refresh();
    // The field the owner types into first: the search over the programs.
    QWidget* searchField() const;
    bool confirming() const { return confirming_; }
    // The open question, for tests; null when none is open.
    QMessageBox* confirmation() const { return confirmation_; }

  protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void build();
    void syncBanner();
    void syncList();
    void syncDetail();
    void syncLeftoverChecks();
    void syncMessage();
    void syncFailures();
    void syncBottom();
    void centreSelected();
    QWidget* programRow(const Uninstall::App& app);
    QWidget* quitControls(const Uninstall::App& app, bool small);
    QWidget* leftoverRow(const Uninstall::Leftover& leftover);
    QWidget* failureRow(const Uninstall::Failure& failure);
    void mainButtonPressed();
    void askToDelete();

    UninstallModel& model_;
    std::function<void()> close_;
    bool confirming_ = false;
    Theme theme_;
    bool building_ = false;

    QVBoxLayout* column_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* note_ = nullptr;
    QLineEdit* search_ = nullptr;
    RoundedBox* listBox_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* detail_ = nullptr;
    QLabel* runningNote_ = nullptr;
    QCheckBox* forceQuit_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* failures_ = nullptr;
    QCheckBox* offerRetry_ = nullptr;
    QCheckBox* deleteNow_ = nullptr;
    QLabel* total_ = nullptr;
    SmallSpinner* progress_ = nullptr;
    QPushButton* done_ = nullptr;
    QPushButton* main_ = nullptr;
    QMessageBox* confirmation_ = nullptr;

    // What each rebuilt part was built from; a part is built again only when this changes.
    std::string bannerKey_, listKey_, detailKey_, failuresKey_;
    std::string lastSelected_;
    bool wasLoading_ = false;
    bool centreOnShow_ = true;
};

} // namespace welmo
