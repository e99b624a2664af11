/*
 * Posts a body with libcurl linked in directly and reports only the HTTP status of the answer.
 * Headers are checked before anything else; one easy handle then carries the request with idle
 * time-outs and no redirects, the response body is dropped, and the caller's stop token is polled
 * through the progress callback. Every failure comes out as an empty result rather than an error.
 */
#include "platform/HttpPost.hpp"

#include <algorithm>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace welmo::platform {

namespace {

// call_once runs curl_global_init a single time, before the first handle is made, however many
// threads post at once.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The three-character length keeps the NUL in the set of characters refused.
bool headerSafe(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

size_t dropBody(char*, size_t one, size_t count, void*) {
    return one * count;
}

int stopRequested(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

} // namespace

std::optional<int> httpPost(const HttpPost& request, std::stop_token cancel) {
    initialiseOnce();
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        // An unsafe header ends the post before any connection is made; the partial list is freed
        // here because no unique_ptr owns it yet.
        if (name.empty() || name.find(':') != std::string::npos || !headerSafe(name) || !headerSafe(value)) {
            curl_slist_free_all(list);
            return std::nullopt;
        }
        list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        return std::nullopt;
    }
    CURL* c = curl.get();
    // The count is used as seconds, at least one, so 0 becomes 1.
    long idle = long(std::max<int64_t>(1, request.idleTimeout.count()));
    // With no body an empty temporary is bound to the reference, its lifetime extended to the end
    // of the function, so the post sends zero bytes.
    const std::string& body = request.body ? *request.body : std::string();

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Idle limits, as the request's time-out means: no byte for this long ends it.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, idle);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, idle);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &dropBody);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &stopRequested);
    // Points at the parameter, which lives until this function returns and so outlasts the
    // transfer.
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &cancel);

    if (curl_easy_perform(c) != CURLE_OK) {
        return std::nullopt;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports 0 when no response code was received; that counts as no answer.
    if (status <= 0) {
        return std::nullopt;
    }
    return int(status);
}

} // namespace welmo::platform
