// The release feed reader on any bytes: a release it accepts names an https address on the release
// host and a digest of 64 lower-case hexadecimal digits, and its JSON form reads back the same.
#include "core/apps/SelfUpdate.hpp"
#include "core/common/Url.hpp"
#include "fuzz/RoundTrip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto release = welmo::SelfUpdate::parseRelease(fuzz::text(data, size));
    if (!release) {
        return 0;
    }
    auto url = welmo::Url::parse(release->url);
    if (!url || url->scheme != "https" || url->host != welmo::SelfUpdate::releaseHost()) {
        fuzz::broken("an accepted release is not on the release host");
    }
    if (release->sha256.size() != 64 ||
        release->sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
        fuzz::broken("an accepted digest is not 64 lower-case hexadecimal digits");
    }
    if (fuzz::decodeAndRoundTrip<welmo::SelfUpdate::Release>(welmo::json::encode(*release).value_or("")) !=
        release) {
        fuzz::broken("a release does not read back from its JSON form");
    }
    return 0;
}
