#include "core/monitor/WelmoConfig.hpp"

#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"

namespace welmo {

namespace {
// A real configuration is a few kilobytes of lists.
constexpr size_t kConfigLimit = size_t(1) << 20;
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

void to_json(welmo::json::Value& j, const WelmoConfig& c) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "agentCommands", c.agentCommands);
    put(j, "agentArgumentMarkers", c.agentArgumentMarkers);
    put(j, "aiApps", c.aiApps);
    put(j, "neverSuggest", c.neverSuggest);
    put(j, "projectRoots", c.projectRoots);
}

void from_json(const welmo::json::Value& j, WelmoConfig& c) {
    using welmo::json::optional;
    using welmo::json::required;
    using List = std::vector<std::string>;
    c.agentCommands = required<List>(j, "agentCommands");
    c.agentArgumentMarkers = required<List>(j, "agentArgumentMarkers");
    c.aiApps = required<List>(j, "aiApps");
    c.neverSuggest = required<List>(j, "neverSuggest");
    c.projectRoots = optional<List>(j, "projectRoots");
}

} // namespace welmo
