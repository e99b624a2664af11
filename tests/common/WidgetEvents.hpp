#pragma once
// What a change cost a view, counted through an application-wide event filter: the layout requests,
// resizes and paints of the widgets inside one root, the root included.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <functional>
#include <map>
#include <set>
#include <utility>

namespace welmo::test_widgets {

class Counts final : public QObject {
  public:
    explicit Counts(QWidget* root) : root_(root) { QCoreApplication::instance()->installEventFilter(this); }
    ~Counts() override { QCoreApplication::instance()->removeEventFilter(this); }

    int of(QEvent::Type type) const {
        int n = 0;
        for (const auto& [key, count] : counts_) {
            n += key.second == type ? count : 0;
        }
        return n;
    }
    int of(const QObject* o, QEvent::Type type) const {
        auto at = counts_.find({o, type});
        return at == counts_.end() ? 0 : at->second;
    }
    int layouts() const { return of(QEvent::LayoutRequest); }
    int paints() const { return of(QEvent::Paint); }
    int paintsOf(const QObject* o) const { return of(o, QEvent::Paint); }
    // Paints of the widgets not in `except`.
    int paintsBesides(const std::set<const QObject*>& except) const {
        int n = 0;
        for (const auto& [key, count] : counts_) {
            n += key.second == QEvent::Paint && !except.count(key.first) ? count : 0;
        }
        return n;
    }
    void clear() { counts_.clear(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* w = qobject_cast<QWidget*>(watched);
        const auto type = event->type();
        if (w && (w == root_ || root_->isAncestorOf(w)) &&
            (type == QEvent::LayoutRequest || type == QEvent::Resize || type == QEvent::Paint)) {
            ++counts_[{watched, type}];
        }
        return false;
    }

  private:
    QWidget* root_;
    std::map<std::pair<const QObject*, QEvent::Type>, int> counts_;
};

// Everything posted so far, and what that posts in turn, delivered.
inline void settle() {
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Delivers events until `done` holds: a paint waits for the window's update timer, which a loaded
// machine may run late. Whether it held within a generous deadline.
inline bool settleUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

} // namespace welmo::test_widgets
