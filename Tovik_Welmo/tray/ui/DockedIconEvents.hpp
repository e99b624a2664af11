#pragma once
// Hands the X events of the docked icons' windows, and the tray's comings and goings, to the icons.

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <set>

namespace welmo {

class DockedIcon;

class DockedIconEvents final : public QAbstractNativeEventFilter {
  public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override;

    static void watch(DockedIcon* icon);
    static void forget(DockedIcon* icon);
    // Every icon alive.
    static const std::set<DockedIcon*>& icons() { return all(); }

  private:
    static std::set<DockedIcon*>& all();
    static DockedIconEvents& instance();
};

} // namespace welmo
