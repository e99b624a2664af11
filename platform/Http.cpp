#include "platform/Http.hpp"

namespace welmo::platform {

UrlError::UrlError(Code c, const std::string& detail)
    : std::runtime_error(detail.empty() ? std::string(urlErrorName(c))
                                        : std::string(urlErrorName(c)) + ": " + detail),
      code(c) {}

const char* urlErrorName(UrlError::Code code) {
    using C = UrlError::Code;
    switch (code) {
    case C::badURL:
        return "bad URL";
    case C::unsupportedURL:
        return "unsupported URL";
    case C::cannotFindHost:
        return "cannot find host";
    case C::cannotConnectToHost:
        return "cannot connect to host";
    case C::secureConnectionFailed:
        return "secure connection failed";
    case C::timedOut:
        return "timed out";
    case C::networkConnectionLost:
        return "network connection lost";
    case C::httpTooManyRedirects:
        return "too many redirects";
    case C::dataLengthExceedsMaximum:
        return "response too large";
    case C::cannotWriteToFile:
        return "cannot write to file";
    case C::cancelled:
        return "cancelled";
    case C::badServerResponse:
        return "bad server response";
    case C::cannotParseResponse:
        return "cannot parse response";
    case C::unknown:
        break;
    }
    return "request failed";
}

} // namespace welmo::platform
