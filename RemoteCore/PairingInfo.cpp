#include "RemoteCore/PairingInfo.hpp"

#include "core/common/Base64.hpp"
#include "core/common/Fields.hpp"

namespace welmo {

namespace {

// The value of the first item of that name; absent when that item has none, even if a later one has.
std::optional<std::string> valueOf(const std::vector<welmo::QueryItem>& items, std::string_view name) {
    for (const auto& item : items) {
        if (item.name == name) {
            return item.value;
        }
    }
    return std::nullopt;
}

} // namespace

welmo::Url PairingInfo::link() const {
    welmo::Url url;
    url.scheme = "tovikwelmo";
    url.host = "pair";
    url.setQueryItems({{"v", "1"},
                       {"id", macID},
                       {"name", macName},
                       {"key", welmo::base64URLEncoded(key)},
                       {"code", code}});
    return url;
}

std::optional<PairingInfo> PairingInfo::parse(const welmo::Url& url) {
    if (url.scheme != "tovikwelmo" || url.host != "pair") {
        return std::nullopt;
    }
    auto items = url.queryItems();
    if (items.empty()) {
        return std::nullopt;
    }
    auto id = valueOf(items, "id");
    auto name = valueOf(items, "name");
    auto keyText = valueOf(items, "key");
    auto code = valueOf(items, "code");
    if (!id || !name || !keyText || !code) {
        return std::nullopt;
    }
    auto key = welmo::base64URLDecoded(*keyText);
    if (!key || key->size() != 32) {
        return std::nullopt;
    }
    return PairingInfo{*id, *name, *key, *code};
}

std::optional<PairingInfo> PairingInfo::parse(std::string_view linkText) {
    auto url = welmo::Url::parse(linkText);
    if (!url) {
        return std::nullopt;
    }
    return parse(*url);
}

namespace {
// The key travels as standard base64; like the link, the JSON names no key but a whole one.
welmo::Bytes keyFromText(const std::string& text) {
    auto key = welmo::base64Decoded(text);
    if (!key) {
        throw welmo::json::DecodeError("key is not base64");
    }
    if (key->size() != 32) {
        throw welmo::json::DecodeError("key is not 32 bytes");
    }
    return *key;
}
} // namespace

WELMO_FIELDS(PairingInfo, WELMO_FIELD(macID), WELMO_FIELD(macName),
             json::field("key", &Self::key, welmo::base64Encoded, keyFromText), WELMO_FIELD(code))

} // namespace welmo
