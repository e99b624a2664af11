#pragma once
// Reads the machine's process table: every pid, its kernel record, and per process the slower
// details (executable, command line, processor time, footprint, responsible process). Details run
// on the "welmo.process-details" queue; a read waits for them no longer than its deadline. The
// command line and the responsible process are asked once per process; processor time and
// footprint come with the kernel record, and the details hand them over.

#include "core/common/Date.hpp"
#include "core/monitor/ProcessRecords.hpp"
#include "platform/ProcessInfo.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace welmo::ProcessTable {

using Table = std::map<int32_t, ProcessReading>;

// Every process whose kernel record could be read, with the details that came back in time.
// Every caller passes 2.0 s. Never fails; may run on several threads at once.
Table read(double deadline);
// The same; `listing` also gets the kernel record of every process the read found, zombies marked,
// so the zombie count of a sample needs no second pass over the machine.
Table read(double deadline, std::vector<platform::KernelProcess>* listing);

// Hands back a table an earlier read on this thread gave: the next read on the thread fills its
// entries (and the room their texts had) instead of making new ones. A long-lived reader gives
// back the table it no longer needs each time.
void recycle(Table&& table);

// Pids of at least 1, in the kernel's order.
std::vector<int32_t> allPids();
// The kernel record only: empty path and arguments, no processor time, responsiblePid = pid.
std::optional<ProcessReading> bsdInfo(int32_t pid);
// The kernel record and the details of one process, on the calling thread, with no deadline,
// no cache and no hung-process bookkeeping.
std::optional<ProcessReading> reading(int32_t pid);

// The details of one process; with a start time, path, arguments and responsible pid are cached
// under the process key, for as long as the process runs the same program: another program started
// in it (exec), under another name or the same, or with other arguments, is asked again. Processes
// of other users are never asked for their command lines. The
// processor time and footprint come with the kernel record, which this reads again.
Details details(int32_t pid, uint32_t uid, std::optional<uint64_t> startTime);
// Executable path and the joined command line (400 characters plus "…" at most).
std::pair<std::string, std::string> commandLine(int32_t pid);

// Process key → name of every hung mark the last read ended with (a copy).
std::map<std::string, std::string> hungNames();

// Set by a program that keeps running and reads every few seconds, before its first read: a
// mark then holds its process back for 120 s instead of 1800 s.
inline std::atomic<bool> longRunningCaller{false};

// Size of the details cache (for tests of its pruning).
size_t detailsCacheSize();
// Detail queries started and not yet finished (for tests that wait for a late one to end).
size_t queriesInFlight();

// The clock of the hung-process bookkeeping; tests move it on instead of waiting.
void setClockForTesting(std::function<welmo::Date()> clock);

} // namespace welmo::ProcessTable
