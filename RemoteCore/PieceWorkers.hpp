#pragma once
// A few threads shared by every channel in the process, for work that splits into independent
// pieces: sealing the pieces of a large frame, each under its own nonce, side by side, and opening
// the pieces a channel receives while its loop reads the next ones.

#include <cstddef>
#include <functional>

namespace welmo {

// Runs job(0) … job(count − 1), each once, on the caller's thread and on the shared workers, and
// returns when all have finished. Jobs must not throw.
void runPieces(size_t count, const std::function<void(size_t)>& job);

// Runs `job` once on a shared worker and returns at once; jobs start in the order given. The job
// reports its own result (for a channel, by posting to its queue). Jobs must not throw; a job that
// waits holds its worker all the while. Jobs still waiting when the process ends are dropped unrun.
void submitPiece(std::function<void()> job);

// The same, only when a worker is free to start it at once; false (and nothing queued) otherwise.
// Work that the caller can as well do itself goes to the workers only when they have time for it.
bool submitPieceIfIdle(std::function<void()> job);

// How many shared workers there are.
size_t pieceWorkerCount();

} // namespace welmo
