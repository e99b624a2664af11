// The hook's quick reading of the status file against the full reader: on any bytes both give the
// same verdict and, apart from the process lists the quick one leaves empty, the same snapshot.
#include "core/common/Json.hpp"
#include "core/store/StatusFile.hpp"
#include "fuzz/RoundTrip.hpp"

#include <cmath>

using namespace welmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bytes = fuzz::text(data, size);
    // Any age passes, so that the verdict rests on the contents.
    const welmo::Date now = *welmo::parseISO8601("2026-12-12T13:05:10Z");
    auto full = WelmoStore::judgeStatus(bytes, HUGE_VAL, now);
    auto quick = WelmoStore::judgeStatusSummary(bytes, HUGE_VAL, now);
    if (full.has_value() != quick.has_value()) {
        fuzz::broken(full ? "the quick reader refused what the full one took"
                          : "the quick reader took what the full one refused");
    }
    if (full) {
        full->processes.clear();
        full->aiTasks.clear();
        full->apps.clear();
        if (json::encode(*full) != json::encode(*quick)) {
            fuzz::broken("the readers gave different snapshots");
        }
    }
    return 0;
}
