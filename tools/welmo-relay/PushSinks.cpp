// Where the relay's taken pushes go: a JSONL file, or an HTTP(S) address.
#include "core/common/Json.hpp"
#include "tools/welmo-relay/RelayServer.hpp"

#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::relay {

// Returns a sink that appends each push as one JSON line to `path`, moving the file aside once it
// would grow past `maxBytes`; the result is an HTTP status: 400 for a body that is not JSON, 503
// when the file cannot be moved, opened or fully written, 200 otherwise.
PushSink pushLog(std::string path, size_t maxBytes) {
    // The sink runs on several workers: one append (and move aside) at a time.
    auto lock = std::make_shared<std::mutex>();
    // Every copy of the sink captures the same mutex through the shared pointer, so copies handed
    // to different workers still take turns.
    return [path, maxBytes, lock](const std::string& macID, const std::string& body) {
        // The server took the body only once it read as JSON within the depth limit.
        auto entry = json::parse(body);
        // Checked again here although the server already parsed it, so the sink can be called on
        // its own.
        if (!entry) {
            return 400;
        }
        // Dumping again writes the push on one line, so newlines inside the body cannot split an
        // entry.
        nlohmann::json line = {{"mac", macID}, {"push", std::move(*entry)}};
        std::string text = line.dump() + "\n";
        // The lock covers stat, rename, open and write together: otherwise two workers could both
        // move the file aside, or append to a file just moved.
        std::lock_guard g(*lock);
        struct stat st {};
        // A missing file (stat fails) is not moved. With maxBytes 1000, a 950-byte file and a
        // 60-byte line, 1010 > 1000, so the file becomes `path.1`, replacing any earlier one, and
        // the line starts a new file. A line larger than maxBytes alone is still written.
        if (::stat(path.c_str(), &st) == 0 && size_t(st.st_size) + text.size() > maxBytes) {
            std::string aside = path + ".1";
            if (::rename(path.c_str(), aside.c_str()) != 0) {
                return 503;
            }
        }
        // O_APPEND keeps each write at the end; a new file is readable by its owner only.
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return 503;
        }
        // A short write counts as a failure; the descriptor is closed either way.
        bool whole = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        return whole ? 200 : 503;
    };
}

// Without a given log, lines go to stderr, one at a time across all sinks through the static
// mutex.
PushSink pushForward(std::string url, std::optional<std::string> caFile, Log log) {
    if (!log) {
        log = [](const std::string& line) {
            static std::mutex lock;
            std::lock_guard g(lock);
            std::cerr << "tovwelmo-relay: " << line << "\n";
        };
    }
    // Each call makes its own curl handle, so workers never share one.
    return [url, caFile, log](const std::string& macID, const std::string& body) {
        CURL* curl = curl_easy_init();
        if (!curl) {
            log("push for " + macID + " not forwarded: cannot start a request");
            return 502;
        }
        // Filled by curl with a detailed message when a transfer fails.
        char error[CURL_ERROR_SIZE] = "";
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        std::string macHeader = "X-Welmo-Mac: " + macID;
        headers = curl_slist_append(headers, macHeader.c_str());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // curl reads the body in place; it stays valid because the request finishes within this
        // call.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
        // Timeouts then work without signals, which would disturb other threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        if (caFile) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, caFile->c_str());
        }
        // Accepts and drops the response body; without a write function curl prints it to stdout.
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION,
            +[](char*, size_t size, size_t n, void*) -> size_t { return size * n; });
        // Kept as the result when the transfer itself fails: no HTTP answer came.
        long status = 502;
        CURLcode result = curl_easy_perform(curl);
        if (result == CURLE_OK) {
            // Any HTTP answer, success or not, is returned to the caller as it came.
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            // 410 is an answer the Mac acts on, not a failure of the relay's.
            if (status != 200 && status != 410) {
                log("push for " + macID + " not taken: HTTP " + std::to_string(status));
            }
        } else {
            // The error buffer's detail is preferred; the generic text for the code is used when
            // it stays empty.
            log("push for " + macID + " not forwarded: " + (error[0] ? error : curl_easy_strerror(result)));
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return int(status);
    };
}

} // namespace welmo::relay
