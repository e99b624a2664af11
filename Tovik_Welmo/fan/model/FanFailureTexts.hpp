#pragma once
// What the owner reads when the fan helper cannot be installed, reached or obeyed: what failed, in
// the interface's language, with the words of the system or of the helper only as a detail.

#include <string>

namespace welmo {

enum class FanFailure {
    install,        // pkexec or systemd could not install or enable the helper
    installRefused, // the administrator's authorization was dismissed or not given
    connection,     // the helper's socket could not be reached or broke
    helperError,    // the helper answered with an error of its own
    setting,        // the helper refused a fan's setting
};

// "Нет связи с помощником вентиляторов (socket closed)"; a system error the owner has words for is
// said in them first: "…: Соединение отклонено (Connection refused)".
std::string fanFailureText(FanFailure failure, const std::string& detail);

// A reply of the helper to a status request as the panel shows it: its "error: …" said for the owner,
// any other reply as it came.
std::string fanStatusReplyText(const std::string& reply);

} // namespace welmo
