/*
 * Chains onto the store's change callback, so every store change also emits changed() from this
 * object.
 */
#include "Tovik_Welmo/schemes/ui/ProfileStoreSignal.hpp"

#include <QPointer>

namespace welmo {

ProfileStoreSignal::ProfileStoreSignal(TerminalProfiles& store, QObject* parent)
    : QObject(parent), store_(store) {
    // The QPointer lets a change after this object is deleted still run the earlier callback, but
    // skip the emit.
    QPointer<ProfileStoreSignal> self(this);
    store_.didChange = [before = store_.didChange, self] {
        if (before) {
            before();
        }
        if (self) {
            emit self->changed();
        }
    };
}

} // namespace welmo
