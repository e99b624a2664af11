#pragma once
// The Noise IK handshake, exactly Noise_IK_25519_ChaChaPoly_SHA256 (Noise revision 34), and the two
// transport cipher states it yields. The initiator knows the responder's static key in advance; the
// responder learns the initiator's from message A and decides afterwards whether it is paired.
//
// Message A (initiator → responder): e, es, s, ss: 96 bytes + payload.
// Message B (responder → initiator): e, ee, se: 48 bytes + payload.
// Failures are thrown as NoiseError; preconditions are checked before anything changes, but a
// handshake that failed midway is left partly advanced and must not be continued.

#include "RemoteCore/NoiseCipherState.hpp"
#include "RemoteCore/NoiseFailure.hpp"
#include "RemoteCore/NoiseSymmetricState.hpp"
#include "RemoteCore/Secret.hpp"
#include "RemoteCore/X25519.hpp"

#include <optional>
#include <string_view>
#include <utility>

namespace welmo {

class NoiseIK {
  public:
    enum class Role { initiator, responder };
    using Failure = NoiseFailure;
    using Error = NoiseError;
    using CipherState = NoiseCipherState;
    using SymmetricState = NoiseSymmetricState;

    struct Transport {
        CipherState send;
        CipherState receive;
        NoiseHash handshakeHash{};

        welmo::Bytes encrypt(welmo::ByteView plaintext) { return send.encryptWithAd({}, plaintext); }
        welmo::Bytes decrypt(welmo::ByteView ciphertext) { return receive.decryptWithAd({}, ciphertext); }
    };

    static constexpr std::string_view protocolName = "Noise_IK_25519_ChaChaPoly_SHA256";
    static constexpr size_t messageAOverhead = 96;
    static constexpr size_t messageBOverhead = 48;

    // An initiator must be given the responder's static key and a responder must not be given one
    // (it learns the initiator's); std::invalid_argument otherwise.
    NoiseIK(Role role, X25519PrivateKey s, std::optional<X25519PublicKey> rs, welmo::ByteView prologue);

    welmo::Bytes writeMessageA(welmo::ByteView payload);
    welmo::Bytes readMessageA(welmo::ByteView message);
    std::pair<welmo::Bytes, Transport> writeMessageB(welmo::ByteView payload);
    // (the responder's payload, the transport)
    std::pair<welmo::Bytes, Transport> readMessageB(welmo::ByteView message);

    static std::pair<welmo::Key32, welmo::Key32> hkdf(const welmo::Key32& chainingKey, welmo::ByteView ikm);

    Role role() const { return role_; }
    // The peer's static key: the responder's from the start for an initiator, the initiator's after
    // message A for a responder.
    const std::optional<X25519PublicKey>& rs() const { return rs_; }
    const std::optional<X25519PublicKey>& re() const { return re_; }
    int step() const { return step_; }

    // Fixed ephemeral key for reproducing published handshake vectors; nothing in the product sets it.
    std::optional<X25519PrivateKey> ephemeralForTest;

  private:
    X25519PrivateKey newEphemeral() const;

    Role role_;
    X25519PrivateKey s_;
    std::optional<X25519PrivateKey> e_;
    std::optional<X25519PublicKey> rs_;
    std::optional<X25519PublicKey> re_;
    SymmetricState symmetric_;
    int step_ = 0;
};

} // namespace welmo
