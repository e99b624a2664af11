// The companion tool is started for every status an AI tool asks for: what it loads at start is
// part of every answer's cost. Where the toolchain can, it is one static position-independent
// program that loads nothing; otherwise the HTTP library and what it brings are loaded at the
// first request instead. Either way it stays position-independent, loaded at a random address.

#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"

#include <cstring>
#include <elf.h>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

struct Layout {
    bool positionIndependent = false;
    bool hasLoader = false; // names a program interpreter
};

std::optional<Layout> layoutOf(const std::string& path) {
    // The program headers follow the file header.
    auto bytes = platform::readFile(path, 64 * 1024);
    if (!bytes || bytes->size() < sizeof(Elf64_Ehdr)) {
        return std::nullopt;
    }
    Elf64_Ehdr header;
    std::memcpy(&header, bytes->data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
        return std::nullopt;
    }
    Layout out;
    out.positionIndependent = header.e_type == ET_DYN;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        size_t at = header.e_phoff + i * header.e_phentsize;
        if (at + sizeof(Elf64_Phdr) > bytes->size()) {
            return std::nullopt;
        }
        Elf64_Phdr segment;
        std::memcpy(&segment, bytes->data() + at, sizeof segment);
        out.hasLoader = out.hasLoader || segment.p_type == PT_INTERP;
    }
    return out;
}

} // namespace

TEST(TovwelmoStartsLight, StaysPositionIndependentAndLoadsNoHttpLibraryAtStart) {
    auto layout = layoutOf(TOVWELMO);
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->positionIndependent);
    if (!layout->hasLoader) {
        // Nothing to load: it runs as it is.
        auto r = runChild(ChildSpec{TOVWELMO, {"--version"}});
        EXPECT_TRUE(r.succeeded());
        EXPECT_EQ(r.output, "tovwelmo " WELMO_VERSION " (" WELMO_BUILD ")\n");
        return;
    }
    // The dynamic loader lists what it would load and stops before the program runs.
    ChildSpec spec{TOVWELMO, {"--version"}};
    spec.environment = std::vector<std::string>{"LD_TRACE_LOADED_OBJECTS=1"};
    spec.timeout = std::chrono::seconds(20);
    auto r = runChild(spec);
    ASSERT_TRUE(r.succeeded());
    ASSERT_NE(r.output.find("libc.so"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("libcurl"), std::string::npos) << r.output;
}
