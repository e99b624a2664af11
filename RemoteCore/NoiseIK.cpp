/*
 * Runs the two messages of a Noise IK handshake over one NoiseSymmetricState, then splits it into
 * the pair of transport ciphers. The constructor seeds the hash with the protocol name, the
 * prologue and the responder's static key, so both sides start from the same hash. Calls must come
 * in order: an initiator calls writeMessageA then readMessageB, and a responder calls readMessageA
 * then writeMessageB. step_ goes 0, 1, 2, and each method refuses any other role or step.
 */
#include "RemoteCore/NoiseIK.hpp"

#include "RemoteCore/NoiseHkdf.hpp"

#include <algorithm>
#include <stdexcept>

namespace welmo {

using welmo::Bytes;
using welmo::ByteView;

namespace {

void append(Bytes& out, ByteView part) {
    out.insert(out.end(), part.begin(), part.end());
}

X25519PublicKey publicKeyAt(ByteView message, size_t offset) {
    X25519PublicKey key{};
    // Callers check the message length first, so offset + 32 stays within the message.
    std::copy_n(message.begin() + offset, key.size(), key.begin());
    return key;
}

} // namespace

NoiseIK::NoiseIK(Role role, X25519PrivateKey s, std::optional<X25519PublicKey> rs, ByteView prologue)
    : role_(role), s_(std::move(s)), rs_(rs) {
    if (role == Role::initiator && !rs) {
        throw std::invalid_argument("a Noise IK initiator needs the responder's static key");
    }
    if (role == Role::responder && rs) {
        throw std::invalid_argument("a Noise IK responder learns the initiator's static key");
    }
    symmetric_.initializeSymmetric(protocolName);
    symmetric_.mixHash(prologue);
    // Both sides mix the responder's static public key: the initiator its copy, the responder its
    // own.
    symmetric_.mixHash(role == Role::initiator ? *rs_ : s_.publicKey());
}

std::pair<welmo::Key32, welmo::Key32> NoiseIK::hkdf(const welmo::Key32& chainingKey, ByteView ikm) {
    return welmo::noise::hkdf(chainingKey, ikm);
}

X25519PrivateKey NoiseIK::newEphemeral() const {
    return ephemeralForTest ? *ephemeralForTest : X25519PrivateKey::generate();
}

Bytes NoiseIK::writeMessageA(ByteView payload) {
    if (role_ != Role::initiator || step_ != 0 || !rs_) {
        throw NoiseError(NoiseFailure::wrongState);
    }
    e_ = newEphemeral();
    Bytes out;
    out.reserve(messageAOverhead + payload.size());
    append(out, e_->publicKey());
    symmetric_.mixHash(e_->publicKey());
    // es: the new ephemeral key against the responder's static key keys the encryption of our
    // static key.
    symmetric_.mixKey(e_->sharedSecret(*rs_).view());
    append(out, symmetric_.encryptAndHash(s_.publicKey()));
    symmetric_.mixKey(s_.sharedSecret(*rs_).view());
    append(out, symmetric_.encryptAndHash(payload));
    step_ = 1;
    return out;
}

Bytes NoiseIK::readMessageA(ByteView message) {
    if (role_ != Role::responder || step_ != 0 || message.size() < messageAOverhead) {
        throw NoiseError(NoiseFailure::badMessage);
    }
    re_ = publicKeyAt(message, 0);
    symmetric_.mixHash(*re_);
    symmetric_.mixKey(s_.sharedSecret(*re_).view());
    // Bytes 32 to 79 are the initiator's 32-byte static key sealed with its 16-byte tag; if they
    // fail to open, the call ends here before rs_ is set.
    Bytes staticKey = symmetric_.decryptAndHash(message.subspan(32, 48));
    X25519PublicKey claimed = publicKeyAt(staticKey, 0);
    symmetric_.mixKey(s_.sharedSecret(claimed).view());
    // Everything from byte 80 on is the sealed payload; with 96 bytes of overhead, an empty
    // payload is just its 16-byte tag.
    Bytes payload = symmetric_.decryptAndHash(message.subspan(80));
    // The claimed key counts only once the payload has opened under it.
    rs_ = claimed;
    step_ = 1;
    return payload;
}

std::pair<Bytes, NoiseIK::Transport> NoiseIK::writeMessageB(ByteView payload) {
    if (role_ != Role::responder || step_ != 1 || !re_ || !rs_) {
        throw NoiseError(NoiseFailure::wrongState);
    }
    e_ = newEphemeral();
    Bytes out;
    out.reserve(messageBOverhead + payload.size());
    append(out, e_->publicKey());
    symmetric_.mixHash(e_->publicKey());
    symmetric_.mixKey(e_->sharedSecret(*re_).view());
    // ee then se: here se is the responder's ephemeral key against the initiator's static key,
    // which matches the initiator's s_ against re_.
    symmetric_.mixKey(e_->sharedSecret(*rs_).view());
    append(out, symmetric_.encryptAndHash(payload));
    step_ = 2;
    auto [c1, c2] = symmetric_.split();
    // The responder sends with the second split key and receives with the first, the reverse of
    // the initiator.
    return {std::move(out), Transport{c2, c1, symmetric_.h}};
}

std::pair<Bytes, NoiseIK::Transport> NoiseIK::readMessageB(ByteView message) {
    if (role_ != Role::initiator || step_ != 1 || !e_ || message.size() < messageBOverhead) {
        throw NoiseError(NoiseFailure::badMessage);
    }
    re_ = publicKeyAt(message, 0);
    symmetric_.mixHash(*re_);
    symmetric_.mixKey(e_->sharedSecret(*re_).view());
    symmetric_.mixKey(s_.sharedSecret(*re_).view());
    Bytes payload = symmetric_.decryptAndHash(message.subspan(32));
    step_ = 2;
    auto [c1, c2] = symmetric_.split();
    return {std::move(payload), Transport{c1, c2, symmetric_.h}};
}

} // namespace welmo
