#pragma once
// A few threads shared by every channel in the process, for work that splits into independent
// pieces: sealing the pieces of a large frame, each under its own nonce, side by side.

#include <cstddef>
#include <functional>

namespace welmo {

// Runs job(0) … job(count − 1), each once, on the caller's thread and on the shared workers, and
// returns when all have finished. Jobs must not throw.
void runPieces(size_t count, const std::function<void(size_t)>& job);

} // namespace welmo
