#include "term/host/TermSessionStore.hpp"

#include "core/common/Base64.hpp"
#include "core/common/Fields.hpp"
#include "core/common/Json.hpp"
#include "core/common/Trim.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"
#include "platform/OwnedFd.hpp"
#include "platform/ProcessInfo.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo {

namespace {

constexpr const char* kCwdKey = "cwd";
constexpr const char* kCwdBytesKey = "cwdBase64";

// Whether a text comes back the same from the JSON form, which has room only for UTF-8.
bool survivesJson(const std::string& text) {
    auto back = json::parse(json::write(json::Value(text)));
    return back && back->is_string() && back->get<std::string>() == text;
}

// A folder is any bytes: one whose name is not UTF-8 is written as text for people and older
// readers, and exactly, in base64, for the restore.
auto workingDirectory() {
    using Self = SavedSession;
    return json::custom<Self>(
        [](json::Value& obj, const Self& s) {
            if (!s.cwd) {
                return;
            }
            obj[kCwdKey] = *s.cwd;
            if (!survivesJson(*s.cwd)) {
                obj[kCwdBytesKey] = base64Encoded(bytesOf(*s.cwd));
            }
        },
        [](const json::Value& obj, Self& s) {
            s.cwd = json::optional<std::string>(obj, kCwdKey);
            auto exact = json::optional<std::string>(obj, kCwdBytesKey);
            if (auto bytes = exact ? base64Decoded(*exact) : std::nullopt) {
                s.cwd = std::string(bytes->begin(), bytes->end());
            }
        });
}

} // namespace

WELMO_FIELDS(SavedSession, WELMO_FIELD(id), WELMO_FIELD(title), workingDirectory(), WELMO_FIELD(cols),
             WELMO_FIELD(rows), WELMO_FIELD(command), WELMO_FIELD(claudeSession))

namespace {

constexpr std::string_view kListName = "sessions.json";
constexpr std::string_view kScreenSuffix = ".screen";
// Where a damaged list and the screens only it named are kept: no save touches these names.
constexpr std::string_view kAsideSuffix = ".bad";
// A damaged list up to this size is copied aside; a larger one is linked there.
constexpr size_t kMaxCopiedListBytes = 64 << 20;

// Splits the list, a JSON array read a piece at a time, into its records without holding more
// than one record of at most `limit` bytes. Only the array's frame is read here: each record is
// then parsed on its own, so a bad one costs only itself.
class RecordSplitter {
  public:
    explicit RecordSplitter(size_t limit) : limit_(limit) {}

    // `record(text)` for each whole record within the limit, `oversized()` for each beyond it.
    template <class Record, class Oversized>
    void feed(std::string_view bytes, Record&& record, Oversized&& oversized) {
        for (char c : bytes) {
            switch (state_) {
            case State::before:
                if (!isSpace(c)) {
                    state_ = c == '[' ? State::open : State::broken;
                }
                break;
            case State::open:
                if (isSpace(c)) {
                    break;
                }
                if (c == ']') {
                    // "[]" is a list; "[1,]" is not.
                    damaged_ = damaged_ || afterComma_;
                    state_ = State::done;
                    break;
                }
                state_ = State::record;
                take(c, record, oversized);
                break;
            case State::record:
                take(c, record, oversized);
                break;
            case State::done:
                damaged_ = damaged_ || !isSpace(c);
                break;
            case State::broken:
                return;
            }
        }
    }

    // Whether the whole list was a well-framed array (its records may still be bad).
    bool framed() const { return state_ == State::done && !damaged_; }

  private:
    enum class State { before, open, record, done, broken };

    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

    template <class Record, class Oversized> void take(char c, Record& record, Oversized& oversized) {
        if (inString_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                inString_ = false;
            }
        } else if (c == '"') {
            inString_ = true;
        } else if (c == '{' || c == '[') {
            ++depth_;
        } else if ((c == ',' || c == ']') && depth_ == 0) {
            if (over_) {
                oversized();
            } else {
                record(std::string_view(text_));
            }
            text_.clear();
            over_ = false;
            afterComma_ = c == ',';
            state_ = c == ',' ? State::open : State::done;
            return;
        } else if ((c == '}' || c == ']') && depth_ > 0) {
            --depth_;
        }
        if (over_) {
            return;
        }
        if (text_.size() >= limit_) {
            over_ = true;
            std::string().swap(text_);
            return;
        }
        text_ += c;
    }

    size_t limit_;
    State state_ = State::before;
    std::string text_;
    size_t depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    bool over_ = false;
    bool afterComma_ = false;
    bool damaged_ = false;
};

// The list opened for reading: a regular file of this user, never through a link.
platform::OwnedFd openList(const std::string& path) {
    platform::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != platform::currentUser()) {
        return platform::OwnedFd();
    }
    return fd;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(' ', i);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > i) {
            out.emplace_back(text.substr(i, end - i));
        }
        i = end + 1;
    }
    return out;
}

} // namespace

TermSessionStore::TermSessionStore(std::string directory) : directory_(std::move(directory)) {}

std::string TermSessionStore::defaultDirectory() {
    return WelmoStore::path("term-sessions");
}

bool TermSessionStore::isSessionID(std::string_view id) {
    return id.size() == 8 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool TermSessionStore::isClaudeSessionID(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::string TermSessionStore::cutText(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    size_t end = maxBytes;
    // Back to the first byte of the character that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end));
}

SavedSession TermSessionStore::bounded(SavedSession s) {
    if (s.title && s.title->size() > maxTitleBytes) {
        s.title = cutText(*s.title, maxTitleBytes);
    }
    if (s.cwd && s.cwd->size() > maxFolderBytes) {
        s.cwd.reset();
    }
    // A cut command would run something else: it is not kept, and nor is its conversation.
    if (s.command && s.command->size() > maxCommandBytes) {
        s.command.reset();
    }
    if (s.claudeSession && !isClaudeSessionID(*s.claudeSession)) {
        s.claudeSession.reset();
    }
    return s;
}

bool TermSessionStore::write(const std::string& path, std::string_view bytes) const {
    return writer ? writer(path, bytes) : platform::writeFileAtomically(path, bytes, 0600);
}

TermSessionStore::SaveResult TermSessionStore::save(const std::vector<SavedSession>& sessions,
                                                    const std::map<std::string, std::string>& screens) const {
    SaveResult result;
    auto failed = [&result] {
        if (result.error == 0) {
            result.error = errno ? errno : EIO;
        }
    };
    platform::createDirectories(directory_, 0700);
    // An id of another form would name a path of its choosing; such a session is not saved.
    std::vector<SavedSession> kept;
    for (const auto& s : sessions) {
        if (isSessionID(s.id)) {
            kept.push_back(bounded(s));
        }
    }
    std::set<std::string> names;
    for (const auto& s : kept) {
        std::string name = s.id + std::string(kScreenSuffix);
        names.insert(name);
        auto it = screens.find(s.id);
        if (it == screens.end()) {
            continue;
        }
        std::string_view bytes = it->second;
        if (bytes.size() > maxScreenBytes) {
            bytes = bytes.substr(bytes.size() - maxScreenBytes);
        }
        errno = 0;
        if (!write(platform::joinPath(directory_, name), bytes)) {
            failed();
            result.unsavedScreens.insert(s.id);
        }
    }
    // A list the writer refuses leaves the previous one in place, and with it every screen it names.
    auto list = json::encode(kept);
    errno = 0;
    if (!list || !write(platform::joinPath(directory_, std::string(kListName)), *list)) {
        failed();
        return result;
    }
    result.listWritten = true;
    if (auto entries = platform::folderEntries(directory_)) {
        for (const auto& entry : *entries) {
            if (std::string_view(entry).ends_with(kScreenSuffix) && !names.count(entry)) {
                platform::removePath(platform::joinPath(directory_, entry));
            }
        }
    }
    return result;
}

std::vector<std::pair<SavedSession, std::string>> TermSessionStore::load() const {
    std::vector<std::pair<SavedSession, std::string>> out;
    std::string listPath = platform::joinPath(directory_, std::string(kListName));
    auto fd = openList(listPath);
    if (!fd.ok()) {
        // A list that is there but cannot be read (not a file, not ours, unreadable) goes aside
        // whole, with every screen: the next save would otherwise take them for unlisted.
        if (platform::pathExists(listPath)) {
            moveAside(listPath);
            moveScreensAside({});
        }
        return out;
    }
    // Read a piece at a time, whatever its size: one damaged or oversized record costs that
    // session only; the others come back.
    bool damaged = false;
    std::vector<SavedSession> sessions;
    auto record = [&](std::string_view text) {
        auto value = json::parse(text);
        try {
            if (value) {
                auto s = json::get<SavedSession>(*value);
                // Only an id the host could have made names a screen file or a session.
                if (isSessionID(s.id)) {
                    sessions.push_back(bounded(std::move(s)));
                    return;
                }
            }
        } catch (const std::exception&) {
        }
        damaged = true;
    };
    auto oversized = [&] { damaged = true; };
    RecordSplitter splitter(maxRecordBytes);
    std::array<char, 65536> buffer;
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            damaged = damaged || n < 0;
            break;
        }
        splitter.feed(std::string_view(buffer.data(), size_t(n)), record, oversized);
    }
    if (damaged || !splitter.framed()) {
        keepAside(fd.get(), sessions);
    }
    for (auto& s : sessions) {
        auto screen = platform::readRegularFile(
            platform::joinPath(directory_, s.id + std::string(kScreenSuffix)), SIZE_MAX);
        out.emplace_back(std::move(s), screen.value_or(""));
    }
    return out;
}

void TermSessionStore::moveAside(const std::string& path) {
    std::string aside = path + std::string(kAsideSuffix);
    platform::removePath(aside);
    ::rename(path.c_str(), aside.c_str());
}

void TermSessionStore::keepAside(int listFd, const std::vector<SavedSession>& readable) const {
    std::string list = platform::joinPath(directory_, std::string(kListName));
    std::string aside = list + std::string(kAsideSuffix);
    std::string buffer;
    struct stat st {};
    if (::fstat(listFd, &st) == 0 && size_t(st.st_size) <= kMaxCopiedListBytes) {
        if (auto bytes = platform::readOpened(listFd, buffer, {.fromStart = true})) {
            platform::writeFileAtomically(aside, *bytes, 0600);
        }
    } else {
        // Too large to copy: the same file under the aside name; saves replace the list, never
        // write into it.
        platform::removePath(aside);
        ::link(list.c_str(), aside.c_str());
    }
    moveScreensAside(readable);
}

void TermSessionStore::moveScreensAside(const std::vector<SavedSession>& readable) const {
    // Every save removes the screens it does not list, so each one here belongs to a record that
    // could not be read: it goes aside with the list rather than with the next save.
    std::set<std::string> names;
    for (const auto& s : readable) {
        names.insert(s.id + std::string(kScreenSuffix));
    }
    if (auto entries = platform::folderEntries(directory_)) {
        for (const auto& entry : *entries) {
            if (std::string_view(entry).ends_with(kScreenSuffix) && !names.count(entry)) {
                std::string from = platform::joinPath(directory_, entry);
                ::rename(from.c_str(), (from + std::string(kAsideSuffix)).c_str());
            }
        }
    }
}

bool TermSessionStore::hasSessions() const {
    return !load().empty();
}

bool TermSessionStore::isClaudeCommand(std::string_view command) {
    auto w = words(command);
    std::string first = w.empty() ? "" : w.front();
    size_t slash = first.rfind('/');
    return (slash == std::string::npos ? first : first.substr(slash + 1)) == "claude";
}

std::optional<std::string> TermSessionStore::resumeCommand(const SavedSession& session) {
    if (!session.command) {
        return std::nullopt;
    }
    std::string_view command = trimmedSpace(*session.command);
    if (command.empty()) {
        return std::nullopt;
    }
    // An id of any other form could carry shell syntax into the typed line: it is not used.
    if (!session.claudeSession || !isClaudeSessionID(*session.claudeSession) || !isClaudeCommand(command)) {
        return std::string(command);
    }
    auto w = words(command);
    size_t i = 1;
    while (i < w.size()) {
        if (w[i] == "--continue" || w[i] == "-c") {
            w.erase(w.begin() + long(i));
        } else if (w[i] == "--resume" || w[i] == "-r") {
            w.erase(w.begin() + long(i));
            if (i < w.size() && w[i].rfind('-', 0) != 0) {
                w.erase(w.begin() + long(i));
            }
        } else {
            ++i;
        }
    }
    w.push_back("--resume");
    w.push_back(*session.claudeSession);
    std::string out;
    for (const auto& word : w) {
        out += out.empty() ? "" : " ";
        out += word;
    }
    return out;
}

std::optional<std::string> TermSessionStore::claudeSessionID(const std::vector<int32_t>& pids,
                                                             const std::string& home) {
    for (int32_t pid : pids) {
        auto text = platform::readRegularFile(
            platform::joinPath(home, ".claude/sessions/" + std::to_string(pid) + ".json"), 1 << 20,
            platform::OpenRules{std::nullopt, true});
        if (!text) {
            continue;
        }
        auto value = json::parse(*text);
        if (!value || !value->is_object()) {
            continue;
        }
        auto it = value->find("sessionId");
        if (it != value->end() && it->is_string() && !it->get<std::string>().empty()) {
            return it->get<std::string>();
        }
    }
    return std::nullopt;
}

std::optional<std::string> TermSessionStore::processDirectory(int32_t pid) {
    auto folder = platform::processInfo()->currentDirectory(pid);
    if (!folder || folder->empty()) {
        return std::nullopt;
    }
    return folder;
}

} // namespace welmo
