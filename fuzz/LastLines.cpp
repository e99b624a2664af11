// The backward line reader under the action log: whatever the file holds, it gives the same last
// lines as splitting the whole file would, across its read blocks and past the line limit.
#include "fuzz/RoundTrip.hpp"
#include "platform/Files.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace welmo;

namespace {

using Lines = std::vector<std::optional<std::string>>;

const std::string& scratchFile() {
    static const std::string file = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-lastlines-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            fuzz::broken("no scratch folder");
        }
        return pattern + "/actions.jsonl";
    }();
    return file;
}

Lines bySplitting(std::string_view all, size_t count, size_t maxLine) {
    Lines out;
    size_t end = all.size();
    while (out.size() < count) {
        size_t nl = end == 0 ? std::string_view::npos : all.rfind('\n', end - 1);
        size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
        if (end > begin) {
            auto line = all.substr(begin, end - begin);
            out.push_back(line.size() > maxLine ? std::nullopt : std::optional<std::string>(line));
        }
        if (nl == std::string_view::npos) {
            break;
        }
        end = nl;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    // Four bytes of settings: how many lines, the line limit (up to about three read blocks), and
    // how many times the rest repeats, so that files cross the reader's 64 KiB blocks.
    size_t count = 1 + data[0] % 40;
    size_t maxLine = 1 + (size_t(data[1]) << 8 | data[2]) * 3;
    size_t copies = 1 + data[3] % 8;
    auto rest = fuzz::text(data + 4, size - 4);
    std::string file;
    for (size_t i = 0; i < copies; ++i) {
        file.append(rest);
    }
    FILE* f = std::fopen(scratchFile().c_str(), "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
        fuzz::broken("cannot write the scratch file");
    }
    auto lines = platform::lastLines(scratchFile(), count, maxLine);
    if (!lines) {
        fuzz::broken("a private regular file did not read");
    }
    if (*lines != bySplitting(file, count, maxLine)) {
        fuzz::broken("the last lines differ from the file's own");
    }
    return 0;
}
