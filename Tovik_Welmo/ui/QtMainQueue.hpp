#pragma once
// The main queue of the application: work posted from any thread runs in Qt's event loop, on the
// thread of the context object, while that object lives.

#include "core/common/Executor.hpp"

#include <QObject>

namespace welmo {

class QtMainQueue final : public Executor {
  public:
    explicit QtMainQueue(QObject* context) : context_(context) {}
    void post(std::function<void()> work) override {
        QMetaObject::invokeMethod(
            context_, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
    }

  private:
    QObject* context_;
};

} // namespace welmo
