/*
 * Carries out HTTP requests on Linux through libcurl, which is opened at run time and bound
 * function by function the first time a request needs it. Each request goes through perform, which
 * checks the headers and sets up one easy handle with a fixed list of schemes, verified peers and
 * idle time-outs. The body flows through writeBody into a Sink: a string for get, a file for
 * download, nowhere for httpPost. The Sink also carries back why a write callback stopped the
 * transfer, and holds the caller's stop token, which the progress callback polls. Failures come
 * out as UrlError, except that httpPost turns them into an empty result.
 */
#include "platform/Http.hpp"
#include "platform/HttpPost.hpp"
#include "platform/linux/LoadedLibrary.hpp"

#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace welmo::platform {

namespace {

// Turns a libcurl result into the program's error codes; several causes share one code, and every
// code not listed becomes unknown. For example, CURLE_OPERATION_TIMEDOUT, which the low-speed
// limit set in perform also produces, becomes timedOut.
UrlError::Code codeOf(CURLcode rc) {
    using C = UrlError::Code;
    switch (rc) {
    case CURLE_URL_MALFORMAT:
        return C::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return C::unsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return C::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return C::cannotConnectToHost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return C::secureConnectionFailed;
    case CURLE_OPERATION_TIMEDOUT:
        return C::timedOut;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return C::networkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS:
        return C::httpTooManyRedirects;
    case CURLE_ABORTED_BY_CALLBACK:
        return C::cancelled;
    default:
        return C::unknown;
    }
}

// libcurl, loaded at the first request: linked in, it and the libraries it brings would cost
// every start of a program several milliseconds of processor time, and most runs of the
// companion tool never fetch anything.
struct Curl {
    // Each pointer has the exact type of the libcurl function it stands for, so calls through it
    // are checked against curl.h; all stay null when the library cannot be opened.
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    std::string problem; // why it could not be loaded; empty once loaded
};

const Curl& curl() {
    // A function-local static is initialised once even when requests start on several threads at
    // once, so loading and curl_global_init run a single time. The object is never freed, and a
    // failed load is kept too, so every later request reports the same problem without trying
    // again.
    static const Curl* loaded = [] {
        auto* c = new Curl;
        // The library's own name for its version 4 interface, which these declarations are of.
        LoadedLibrary library("libcurl.so.4");
        if (!library.opened()) {
            c->problem = "libcurl could not be loaded: " + library.problem();
            return c;
        }
        auto bind = [&](auto& function, const char* name) { library.bind(function, name); };
        bind(c->global_init, "curl_global_init");
        bind(c->easy_init, "curl_easy_init");
        bind(c->easy_cleanup, "curl_easy_cleanup");
        bind(c->easy_setopt, "curl_easy_setopt");
        bind(c->easy_perform, "curl_easy_perform");
        bind(c->easy_getinfo, "curl_easy_getinfo");
        bind(c->easy_strerror, "curl_easy_strerror");
        bind(c->slist_append, "curl_slist_append");
        bind(c->slist_free_all, "curl_slist_free_all");
        // curl_global_init is called only when every function was bound, since the pointer could
        // otherwise be null.
        if (!library.complete()) {
            c->problem = "libcurl lacks a function this program calls";
        } else if (c->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            c->problem = "libcurl could not be set up";
        }
        return c;
    }();
    return *loaded;
}

// The loaded library; a request without it fails as the transfer would.
const Curl& curlOrThrow() {
    const Curl& c = curl();
    // A non-empty problem means the functions may be unbound, so no request may reach them; the
    // code is unknown because no transfer was attempted.
    if (!c.problem.empty()) {
        throw UrlError(UrlError::Code::unknown, c.problem);
    }
    return c;
}

// Where the body goes, and why a write callback stopped the transfer.
struct Sink {
    // Set by perform to the transfer's handle so writeBody can ask for the response status.
    CURL* curl = nullptr;
    std::string* memory = nullptr;
    // A byte cap on memory only; nothing limits a file download here.
    size_t limit = 0;
    int fd = -1; // a download's file; the body is dropped when there is neither file nor memory
    // Set for downloads, so an error page is never written into the file.
    bool onlyStatus200 = false;
    bool tooLarge = false;
    bool skipped = false; // a download whose status was not 200
    // The errno of a failed write, or ENOSPC when write took nothing.
    int writeErrno = 0;
    std::stop_token cancel;
};

// libcurl hands over one*count bytes; returning anything but that count, here
// CURL_WRITEFUNC_ERROR, ends the transfer with CURLE_WRITE_ERROR, and the flag set just before
// tells perform which cause it was.
size_t writeBody(char* data, size_t one, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = one * count;
    if (sink->onlyStatus200) {
        long status = 0;
        curl().easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) {
            sink->skipped = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    if (sink->memory) {
        // The check comes before appending, so the string never exceeds the limit: with a limit of
        // 1000 and 900 held, a 200-byte chunk stops the transfer and none of it is kept.
        if (sink->memory->size() + n > sink->limit) {
            sink->tooLarge = true;
            return CURL_WRITEFUNC_ERROR;
        }
        sink->memory->append(data, n);
        return n;
    }
    if (sink->fd < 0) {
        return n;
    }
    // write may take fewer bytes than offered, so this loops until the whole chunk is on disk,
    // retrying when a signal interrupts it.
    for (size_t done = 0; done < n;) {
        ssize_t w = ::write(sink->fd, data + done, n - done);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes would loop forever; it is reported as a full disk.
        if (w <= 0) {
            sink->writeErrno = w < 0 ? errno : ENOSPC;
            return CURL_WRITEFUNC_ERROR;
        }
        done += size_t(w);
    }
    return n;
}

// Called regularly while the transfer runs; a non-zero answer aborts it with
// CURLE_ABORTED_BY_CALLBACK, which codeOf turns into cancelled.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Sink*>(user)->cancel.stop_requested() ? 1 : 0;
}

// A name or value holding a line break or NUL would smuggle another header into the request.
bool headerSafe(const std::string& name, const std::string& value) {
    // Built with an explicit length of three so the NUL is part of the set; a plain literal would
    // end at it.
    static const std::string breaks("\r\n\0", 3);
    // A colon in the name would move part of it into the value, and an empty name would leave a
    // line starting with a colon.
    return !name.empty() && name.find(':') == std::string::npos &&
           name.find_first_of(breaks) == std::string::npos &&
           value.find_first_of(breaks) == std::string::npos;
}

// What a transfer adds to the request: the schemes it may use, its caller's trust, a POST body.
struct Transfer {
    // A comma-separated scheme list; perform applies it to redirects too.
    const char* protocols = "https";
    // Null for posts, which then use libcurl's default certificate store.
    const CurlHttpOptions* options = nullptr;
    const std::string* postBody = nullptr;
};

// Runs one transfer and returns the HTTP status, or throws UrlError; a download skipped for a
// non-200 status also returns that status rather than throwing.
int perform(const HttpRequest& request, Sink& sink, const Transfer& transfer) {
    const Curl& api = curlOrThrow();
    // The handle and the header list are released through the loaded library's functions on every
    // way out, throws included.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
    if (!curl) {
        throw UrlError(UrlError::Code::unknown, "no transfer handle");
    }
    CURL* c = curl.get();
    sink.curl = c;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        if (!headerSafe(name, value)) {
            // The list built so far is not yet owned by a unique_ptr, so it is freed by hand
            // before throwing.
            api.slist_free_all(list);
            throw UrlError(UrlError::Code::badURL,
                           "a header holds a line break, a NUL or a colon in its name");
        }
        list = api.slist_append(list, (name + ": " + value).c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, api.slist_free_all);
    // libcurl writes a readable message here on failure; it lives in this frame so it outlasts
    // easy_perform.
    char errorText[CURL_ERROR_SIZE] = {};
    // The idle time-out's count is used as seconds, at least one: 0 becomes 1, 30 stays 30.
    long idle = long(std::max<int64_t>(1, request.idleTimeout.count()));

    api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // Redirects are held to the same schemes, so an https request cannot be sent on to plain http.
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, transfer.protocols);
    api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, transfer.protocols);
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    // At most 10 redirects; one more ends in CURLE_TOO_MANY_REDIRECTS, which becomes
    // httpTooManyRedirects.
    api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // Both the certificate chain and the host name are checked; 2 is the value that makes libcurl
    // match the name.
    api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (transfer.options && transfer.options->caFile) {
        api.easy_setopt(c, CURLOPT_CAINFO, transfer.options->caFile->c_str());
    }
    if (transfer.postBody) {
        api.easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl reads the body from this pointer as the transfer runs, so postBody must live
        // until easy_perform returns; the explicit size lets a body hold NUL bytes.
        api.easy_setopt(c, CURLOPT_POSTFIELDS, transfer.postBody->data());
        api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer.postBody->size()));
    }
    // Idle limits only: a large download on a slow line must be allowed to take its time.
    api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, idle);
    // Under 1 byte a second for idle seconds aborts the transfer as timed out.
    api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, idle);
    // Keeps libcurl from using signals for its time-outs, which matters when several threads run
    // transfers.
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeBody);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // Progress calls are off by default; they are switched on so the stop token is polled.
    api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &progress);
    api.easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

    CURLcode rc = api.easy_perform(c);
    long status = 0;
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The order matters: skipped and tooLarge say why the callback refused data, and only when
    // neither is set was it a failed disk write.
    if (rc == CURLE_WRITE_ERROR && sink.skipped) {
        return int(status);
    }
    if (rc == CURLE_WRITE_ERROR && sink.tooLarge) {
        throw UrlError(UrlError::Code::dataLengthExceedsMaximum, request.url);
    }
    if (rc == CURLE_WRITE_ERROR) {
        throw UrlError(UrlError::Code::cannotWriteToFile, std::strerror(sink.writeErrno));
    }
    if (rc != CURLE_OK) {
        // The error buffer is more specific than the generic text for the code, which is used when
        // libcurl left the buffer empty.
        throw UrlError(codeOf(rc), errorText[0] ? errorText : api.easy_strerror(rc));
    }
    return int(status);
}

class CurlHttp final : public Http {
  public:
    explicit CurlHttp(CurlHttpOptions options) : options_(std::move(options)) {}

    // The body is collected in memory up to bodyLimit; any status comes back as is, with its body.
    HttpResponse get(const HttpRequest& request, std::stop_token cancel) const override {
        HttpResponse response;
        Sink sink;
        sink.memory = &response.body;
        sink.limit = request.bodyLimit;
        sink.cancel = std::move(cancel);
        response.status = perform(request, sink, {"https", &options_});
        return response;
    }

    int download(const HttpRequest& request, const std::string& file, std::stop_token cancel) const override {
        // O_NOFOLLOW refuses a link at the target path, O_TRUNC empties an existing file, 0600
        // keeps a new file to its owner, and O_CLOEXEC keeps it out of spawned programs.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            throw UrlError(UrlError::Code::cannotWriteToFile, file + ": " + std::strerror(errno));
        }
        Sink sink;
        sink.fd = fd;
        sink.onlyStatus200 = true;
        sink.cancel = std::move(cancel);
        int status = 0;
        // The descriptor is closed on every way out before the error travels on.
        try {
            status = perform(request, sink, {"https", &options_});
        } catch (...) {
            ::close(fd);
            throw;
        }
        // A failed close can mean written data never reached the disk, which matters only when a
        // 200 body was written; for another status nothing was written to the file.
        if (::close(fd) != 0 && status == 200) {
            throw UrlError(UrlError::Code::cannotWriteToFile, file + ": " + std::strerror(errno));
        }
        return status;
    }

  private:
    CurlHttpOptions options_;
};

} // namespace

std::shared_ptr<const Http> makeLinuxHttp(CurlHttpOptions options) {
    return std::make_shared<CurlHttp>(std::move(options));
}

// Posts without following redirects, over http or https, with the default certificate store; the
// body of the answer is dropped since the sink has neither memory nor file.
std::optional<int> httpPost(const HttpPost& post, std::stop_token cancel) {
    HttpRequest request;
    request.url = post.url;
    request.headers = post.headers;
    request.idleTimeout = post.idleTimeout;
    request.followRedirects = false;
    Sink sink;
    sink.cancel = std::move(cancel);
    const std::string noBody;
    try {
        // An absent body is sent as an empty one, so the request is still a POST of zero bytes.
        int status = perform(request, sink, {"http,https", nullptr, post.body ? &*post.body : &noBody});
        // A status of 0 means no response code arrived; it is reported as no answer, like any
        // UrlError, the library failing to load included.
        return status > 0 ? std::optional<int>(status) : std::nullopt;
    } catch (const UrlError&) {
        return std::nullopt;
    }
}

Slot<const Http>& httpSlot() {
    // The slot is made on the heap and never destroyed, so it stays usable while other statics are
    // torn down at exit.
    static auto& slot = *new Slot<const Http>([] { return makeLinuxHttp(); });
    return slot;
}

} // namespace welmo::platform
