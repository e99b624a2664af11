/*
 * Wraps libsodium behind the secret helpers; only the random functions initialise the library
 * first.
 */
#include "RemoteCore/Secret.hpp"

#include <sodium.h>
#include <stdexcept>

namespace welmo {

void sodiumReady() {
    // The static initialiser runs once; if it throws, it counts as not done and the next call
    // tries again.
    static const bool ready = [] {
        if (sodium_init() < 0) {
            throw std::runtime_error("libsodium could not be initialised");
        }
        return true;
    }();
    (void)ready;
}

void wipe(void* data, size_t size) {
    sodium_memzero(data, size);
}

bool equalInConstantTime(const void* a, const void* b, size_t size) {
    return sodium_memcmp(a, b, size) == 0;
}

void randomBytes(void* data, size_t size) {
    sodiumReady();
    randombytes_buf(data, size);
}

uint32_t randomBelow(uint32_t upper) {
    sodiumReady();
    return randombytes_uniform(upper);
}

} // namespace welmo
