#pragma once
// Where the session host listens: "term.sock" in the store folder.

#include <string>

namespace welmo::TermPaths {

std::string socketPath();

} // namespace welmo::TermPaths
