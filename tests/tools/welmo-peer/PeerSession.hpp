#pragma once
// One channel from welmo-peer to a gateway, and the exchanges its commands make on it.

#include "RemoteCore/PairingInfo.hpp"
#include "RemoteCore/TermMessage.hpp"
#include "RemoteCore/X25519.hpp"
#include "tools/common/Arguments.hpp"
#include "tools/common/CommandTable.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo::peer {

struct Settings {
    PairingInfo pairing;
    std::optional<std::string> tcp;   // HOST:PORT of the gateway's listener
    std::optional<std::string> relay; // a relay base address; the machine is reached at its connect address
    std::optional<std::string> keyFile;
    double timeout = 20;
    std::vector<std::string> positional;

    static Settings read(const cli::Args& args, size_t min, size_t max, std::string_view what = "argument");
};

// The pairing link of "--link", which must be there.
PairingInfo pairingArgument(const cli::Arguments& args);
// Makes the relay base address the one given with "--relay".
void useRelay(const std::string& base);

// The device key in the file (made and kept there when the file is missing), or a fresh one.
X25519PrivateKey deviceKey(const std::optional<std::string>& file);

// Follows one machine through the application's peer connection and prints each change.
int watchCommand(const cli::Args& args, const cli::Streams& io);

// argv with the command moved before the options, so options may stand on either side of it.
std::vector<const char*> commandFirst(int argc, char** argv);

// Sends the request and waits for the answer named `answerOp` (or "error"); prints why there was
// none and gives nothing then.
std::optional<TermMessage> exchange(const Settings& settings, const TermMessage& request,
                                    const std::string& answerOp, const cli::Streams& io);

// Starts a session running cat, types the text and waits until the session's output shows it.
bool echoThroughSession(const Settings& settings, const std::string& text, const cli::Streams& io);

} // namespace welmo::peer
