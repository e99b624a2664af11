#include "core/disk/CleanupItem.hpp"

namespace welmo::Cleanup {

namespace {
constexpr std::pair<Removal, std::string_view> kTexts[] = {
    {Removal::contents, "contents"},
    {Removal::delete_, "delete"},
    {Removal::trash, "trash"},
    {Removal::command, "command"},
};
} // namespace

std::string_view text(Removal removal) {
    for (const auto& [r, t] : kTexts) {
        if (r == removal) {
            return t;
        }
    }
    return "contents";
}

std::optional<Removal> removalFromText(std::string_view t) {
    for (const auto& [r, name] : kTexts) {
        if (name == t) {
            return r;
        }
    }
    return std::nullopt;
}

void to_json(welmo::json::Value& j, const Removal& r) {
    j = std::string(text(r));
}

void to_json(welmo::json::Value& j, const Item& item) {
    using welmo::json::put;
    j = welmo::json::Value::object();
    put(j, "id", item.id);
    put(j, "title", item.title);
    put(j, "titleRu", item.titleRu);
    put(j, "paths", item.paths);
    put(j, "bytes", item.bytes);
    j["removal"] = std::string(text(item.removal));
    put(j, "after", item.after);
    put(j, "afterRu", item.afterRu);
    put(j, "recommended", item.recommended);
    put(j, "skipped", item.skipped);
    put(j, "skippedRu", item.skippedRu);
}

void from_json(const welmo::json::Value& j, Item& item) {
    using welmo::json::optional;
    using welmo::json::required;
    item.id = required<std::string>(j, "id");
    item.title = required<std::string>(j, "title");
    item.titleRu = required<std::string>(j, "titleRu");
    item.paths = required<std::vector<std::string>>(j, "paths");
    item.bytes = optional<int64_t>(j, "bytes");
    auto removal = removalFromText(required<std::string>(j, "removal"));
    if (!removal) {
        throw welmo::json::DecodeError("unknown removal kind");
    }
    item.removal = *removal;
    item.after = required<std::string>(j, "after");
    item.afterRu = required<std::string>(j, "afterRu");
    item.recommended = required<bool>(j, "recommended");
    item.skipped = optional<std::string>(j, "skipped");
    item.skippedRu = optional<std::string>(j, "skippedRu");
}

} // namespace welmo::Cleanup
