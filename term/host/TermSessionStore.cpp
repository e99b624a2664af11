#include "term/host/TermSessionStore.hpp"

#include "core/common/Base64.hpp"
#include "core/common/Fields.hpp"
#include "core/common/Json.hpp"
#include "core/common/Trim.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"
#include "platform/ProcessInfo.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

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
// Far above any list the host writes; a planted file of more is not read.
constexpr size_t kMaxListBytes = 64 << 20;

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

void TermSessionStore::save(const std::vector<SavedSession>& sessions,
                            const std::map<std::string, std::string>& screens) const {
    platform::createDirectories(directory_, 0700);
    // An id of another form would name a path of its choosing; such a session is not saved.
    std::vector<SavedSession> kept;
    for (const auto& s : sessions) {
        if (isSessionID(s.id)) {
            kept.push_back(s);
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
        platform::writeFileAtomically(platform::joinPath(directory_, name), bytes, 0600);
    }
    // A list the writer refuses leaves the previous one in place, and with it every screen it names.
    auto list = json::encode(kept);
    if (!list ||
        !platform::writeFileAtomically(platform::joinPath(directory_, std::string(kListName)), *list, 0600)) {
        return;
    }
    if (auto entries = platform::folderEntries(directory_)) {
        for (const auto& entry : *entries) {
            if (std::string_view(entry).ends_with(kScreenSuffix) && !names.count(entry)) {
                platform::removePath(platform::joinPath(directory_, entry));
            }
        }
    }
}

std::vector<std::pair<SavedSession, std::string>> TermSessionStore::load() const {
    std::vector<std::pair<SavedSession, std::string>> out;
    std::string listPath = platform::joinPath(directory_, std::string(kListName));
    auto text = platform::readRegularFile(listPath, kMaxListBytes);
    if (!text) {
        // A list that is there but cannot be read (too large, not a file, unreadable) goes aside
        // whole, with every screen: the next save would otherwise take them for unlisted.
        if (platform::pathExists(listPath)) {
            moveAside(listPath);
            moveScreensAside({});
        }
        return out;
    }
    // One damaged record costs that session only; the others come back.
    bool damaged = false;
    std::vector<SavedSession> sessions;
    auto list = json::parse(*text);
    if (list && list->is_array()) {
        for (const auto& record : *list) {
            try {
                auto s = json::get<SavedSession>(record);
                // Only an id the host could have made names a screen file or a session.
                if (isSessionID(s.id)) {
                    sessions.push_back(std::move(s));
                    continue;
                }
            } catch (const std::exception&) {
            }
            damaged = true;
        }
    } else {
        damaged = true;
    }
    if (damaged) {
        keepAside(*text, sessions);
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

void TermSessionStore::keepAside(const std::string& list, const std::vector<SavedSession>& readable) const {
    std::string aside = std::string(kListName) + std::string(kAsideSuffix);
    platform::writeFileAtomically(platform::joinPath(directory_, aside), list, 0600);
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
