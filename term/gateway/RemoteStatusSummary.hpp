#pragma once
// The compact load summary a paired device shows for this machine, built from one snapshot: the
// headline figures in fixed units, the heaviest programs and the AI tools' processes.

#include "RemoteCore/RemoteOp.hpp"
#include "core/monitor/WelmoSnapshot.hpp"

#include <string>

namespace welmo {

// At most this many programs and AI processes travel in one summary.
inline constexpr size_t remoteStatusListLimit = 12;

// Never fails; `date` is the moment of the call, not of the snapshot.
RemoteStatus remoteStatus(const WelmoSnapshot& snapshot, const std::string& macName);

} // namespace welmo
