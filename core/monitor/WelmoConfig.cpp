#include "core/monitor/WelmoConfig.hpp"

#include "core/common/Fields.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace welmo {

namespace {
// A real configuration is a few kilobytes of lists.
constexpr size_t kConfigLimit = size_t(1) << 20;

// Why a file that is there gives the defaults: unread (with the system's reason when it gave one)
// or unusable.
struct Fault {
    bool unread = false;
    std::string reason;
};

std::optional<Fault> faultOf(const std::string& file);
} // namespace

const WelmoConfig& WelmoConfig::defaults() {
    static const WelmoConfig config{
        {"claude", "codex", "gemini", "aider", "opencode", "goose", "cursor-agent", "amp", "qwen", "ollama",
         "llama-server", "claude-ios-sim"},
        {"@anthropic-ai/claude-code", "claude-code/cli", "@openai/codex", "@google/gemini-cli", "aider-chat",
         "bin/aider"},
        {"Claude", "ChatGPT", "Codex", "Cursor", "LM Studio", "Ollama", "Windsurf", "Perplexity", "Copilot",
         "Zed"},
        {"com.ravek.TovikWelmo", "com.apple.finder"},
        std::nullopt,
    };
    return config;
}

WelmoConfig WelmoConfig::load() {
    if (WelmoStore::folderProblem()) {
        return defaults();
    }
    return load(WelmoStore::path("config.json"));
}

WelmoConfig WelmoConfig::load(const std::string& file) {
    // Only a regular file of this user is read, without blocking: a pipe or device in its place
    // gives the defaults. The owner may keep it elsewhere behind a link.
    auto bytes = platform::readRegularFile(file, kConfigLimit, {.followLink = true});
    if (!bytes) {
        return defaults();
    }
    // No merge: a file missing any of the four lists is unusable as a whole.
    return welmo::json::decode<WelmoConfig>(*bytes).value_or(defaults());
}

std::optional<std::string> WelmoConfig::problem() {
    if (WelmoStore::folderProblem()) {
        return std::nullopt; // said as the store folder's own problem
    }
    return problem(WelmoStore::path("config.json"));
}

std::optional<std::string> WelmoConfig::problem(const std::string& file) {
    auto fault = faultOf(file);
    if (!fault) {
        return std::nullopt;
    }
    const std::string instead = "; the built-in lists are used instead";
    if (fault->unread) {
        return file + " cannot be read" + (fault->reason.empty() ? "" : ": " + fault->reason) + instead;
    }
    return file + " is not a usable configuration (four lists are needed)" + instead;
}

std::optional<std::string> WelmoConfig::problemRu() {
    if (WelmoStore::folderProblem()) {
        return std::nullopt;
    }
    return problemRu(WelmoStore::path("config.json"));
}

std::optional<std::string> WelmoConfig::problemRu(const std::string& file) {
    auto fault = faultOf(file);
    if (!fault) {
        return std::nullopt;
    }
    const std::string instead = "; используются встроенные списки";
    if (fault->unread) {
        return "файл " + file + " не читается" + instead;
    }
    return "файл " + file + " — негодная конфигурация (нужны четыре списка)" + instead;
}

namespace {

std::optional<Fault> faultOf(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return Fault{true, std::strerror(errno)};
    }
    auto bytes = platform::readRegularFile(file, kConfigLimit, {.followLink = true});
    if (!bytes) {
        return Fault{true, {}};
    }
    if (!welmo::json::decode<WelmoConfig>(*bytes)) {
        return Fault{false, {}};
    }
    return std::nullopt;
}

} // namespace

WELMO_FIELDS(WelmoConfig, WELMO_FIELD(agentCommands), WELMO_FIELD(agentArgumentMarkers), WELMO_FIELD(aiApps),
             WELMO_FIELD(neverSuggest), WELMO_FIELD(projectRoots))

} // namespace welmo
