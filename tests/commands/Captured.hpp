#pragma once
// Runs a command table in this process with its output caught in memory.

#include "tools/common/CommandTable.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace welmo::testing_commands {

struct Ran {
    int code;
    std::string out;
    std::string err;
};

inline Ran runCaptured(const cli::Tool& tool, const cli::Args& args) {
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    cli::Streams io{::open_memstream(&outText, &outSize), ::open_memstream(&errText, &errSize)};
    int code = cli::run(tool, args, io);
    std::fclose(io.out);
    std::fclose(io.err);
    Ran r{code, std::string(outText, outSize), std::string(errText, errSize)};
    std::free(outText);
    std::free(errText);
    return r;
}

} // namespace welmo::testing_commands
