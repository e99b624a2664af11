#pragma once
// The menu panel's note of a newer release of the application: a blue arrow, "Доступна Tovik Welmo"
// with the version and a button that opens the updates window. It shows nothing while no newer
// release is known, and keeps showing while the release is being installed.

#include "Tovik_Welmo/maintenance/model/SelfUpdater.hpp"

#include <QWidget>
#include <functional>

class QLabel;

namespace welmo {

// The symbol "arrow.down.circle.fill": a filled circle with a downward arrow cut out of it.
class ArrowDownCircle final : public QWidget {
  public:
    ArrowDownCircle(QColor color, int side, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QColor color_;
};

class UpdateBanner final : public QWidget {
  public:
    // waits: asked before the banner comes, goes or takes another text; true keeps it as it is until
    // the next refresh().
    UpdateBanner(SelfUpdater& updater, std::function<void()> open, std::function<bool()> waits = {},
                 QWidget* parent = nullptr);
    void refresh();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void build();

    SelfUpdater& updater_;
    std::function<void()> open_;
    std::function<bool()> waits_;
    QWidget* content_ = nullptr;
    QLabel* text_ = nullptr;
    ChangeObservers::Subscription subscription_;
};

} // namespace welmo
