/*
 * Gives each NoiseFailure case its name as text; a value outside the three cases also reads as
 * wrongState.
 */
#include "RemoteCore/NoiseFailure.hpp"

namespace welmo {

std::string_view noiseFailureName(NoiseFailure failure) {
    switch (failure) {
    case NoiseFailure::badMessage:
        return "badMessage";
    case NoiseFailure::decrypt:
        return "decrypt";
    case NoiseFailure::wrongState:
        return "wrongState";
    }
    return "wrongState";
}

} // namespace welmo
