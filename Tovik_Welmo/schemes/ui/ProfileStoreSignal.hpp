#pragma once
// The profile store's changes as a Qt signal, so that every window showing profiles or schemes
// redraws after each change, whichever window or menu made it.

#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"

#include <QObject>

namespace welmo {

class ProfileStoreSignal final : public QObject {
    Q_OBJECT

  public:
    // Chains itself after what the store already calls on a change; outlived by the store.
    explicit ProfileStoreSignal(TerminalProfiles& store, QObject* parent = nullptr);
    TerminalProfiles& store() const { return store_; }

  signals:
    void changed();

  private:
    TerminalProfiles& store_;
};

} // namespace welmo
