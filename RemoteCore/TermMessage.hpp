#pragma once
// The control message of the terminal wire and the session description inside a session list,
// with their JSON form: absent fields are left out, and a missing key or null reads as absent.

#include "core/common/Date.hpp"
#include "core/common/Record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

struct TermSessionInfo {
    std::string id;
    std::string title;
    std::optional<std::string> cwd;
    int32_t pid = 0;
    Date created;
    int64_t cols = 0;
    int64_t rows = 0;
    int64_t clients = 0;
    std::optional<std::string> foreground;

    bool operator==(const TermSessionInfo&) const = default;
};

struct TermMessage {
    std::string op;
    std::optional<std::string> session;
    std::optional<int64_t> cols;
    std::optional<int64_t> rows;
    std::optional<std::string> cwd;
    std::optional<std::string> command;
    std::optional<std::string> title;
    std::optional<std::string> client;
    std::optional<int64_t> version;
    std::optional<std::vector<TermSessionInfo>> sessions;
    std::optional<int32_t> exitCode;
    std::optional<std::string> error;
    std::optional<std::string> data;

    bool operator==(const TermMessage&) const = default;
};

WELMO_RECORD(TermSessionInfo);
WELMO_RECORD(TermMessage);

// The wire's one coder: compact, "/" written as "\/", dates in whole seconds with "Z". Encoding
// gives nothing only for a record the writer refuses; decoding gives nothing for a document that
// is not one message (no "op", a wrongly typed field, a bad session entry).
std::optional<std::string> encodeMessage(const TermMessage& message);
std::optional<TermMessage> decodeMessage(std::string_view text);

} // namespace welmo
