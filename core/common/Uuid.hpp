#pragma once

#include <string>

namespace welmo {

// A random (version 4) UUID in upper case, as request file names use it.
std::string uuidString();

} // namespace welmo
