#pragma once
// How the Noise handshake and its ciphers fail. The handshake's own failures carry their case name
// as text; a failure of the key agreement or of sealing carries the crypto library's text instead.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace welmo {

enum class NoiseFailure { badMessage, decrypt, wrongState };

std::string_view noiseFailureName(NoiseFailure failure);

class NoiseError : public std::runtime_error {
  public:
    explicit NoiseError(NoiseFailure failure)
        : std::runtime_error(std::string(noiseFailureName(failure))), failure_(failure) {}
    // A failure of the primitives themselves, passed on with their own text.
    explicit NoiseError(const std::string& platformText) : std::runtime_error(platformText) {}

    // Absent for a primitive's failure.
    std::optional<NoiseFailure> failure() const { return failure_; }

  private:
    std::optional<NoiseFailure> failure_;
};

} // namespace welmo
