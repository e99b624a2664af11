#pragma once
// The companion tool's programs, which sit together in one folder (the build tree's and the installed
// bin folder alike) and find each other there through /proc/self/exe, never through PATH.

namespace welmo::tovwelmo {

// What users and AI tools run: it answers `--version` and `hook` itself and hands every other
// command over to one of the two below, keeping its command line.
inline constexpr const char* kFrontProgram = "tovwelmo";
// Every other command of the tool.
inline constexpr const char* kFullProgram = "tovwelmo-full";
// The terminal session host.
inline constexpr const char* kHostProgram = "tovwelmo-term-host";

} // namespace welmo::tovwelmo
