#pragma once
// One line of text per frame, as termctl prints them: "control <json>", or the kind, the session
// and the bytes with every byte outside printable ASCII escaped ("\e", "\r", "\n", "\t", "\xNN").

#include "RemoteCore/TermFrame.hpp"

#include <optional>
#include <string>

namespace welmo::termctl {

std::string frameLine(const TermFrame& frame);
std::string escaped(std::string_view bytes);
// Undoes `escaped`; nothing for a broken escape.
std::optional<std::string> unescaped(std::string_view text);

} // namespace welmo::termctl
