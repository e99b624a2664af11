// Cost of the Noise channel's cryptography against its bare cipher: one IK handshake plus 1 MiB
// sent through the transport in 60,000-byte pieces (the channel's piece size), each piece sealed
// and opened, beside raw ChaCha20-Poly1305 sealing and opening the same pieces. Both are measured
// in the same run, interleaved; the medians are printed with their ratios. Never pass/fail.

#include "RemoteCore/NoiseIK.hpp"
#include "core/common/Numbers.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sodium.h>
#include <string>
#include <vector>

using namespace welmo;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kTotal = 1 << 20;
constexpr size_t kPiece = 60000;
constexpr int kRounds = 41;

volatile size_t sink = 0;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<welmo::Bytes> pieces() {
    std::vector<welmo::Bytes> out;
    for (size_t done = 0; done < kTotal; done += kPiece) {
        welmo::Bytes piece(std::min(kPiece, kTotal - done));
        randombytes_buf(piece.data(), piece.size());
        out.push_back(std::move(piece));
    }
    return out;
}

std::pair<NoiseIK::Transport, NoiseIK::Transport> handshake(const X25519PrivateKey& phone,
                                                            const X25519PrivateKey& mac) {
    const std::string_view prologue = "TovikWelmo/1";
    NoiseIK initiator(NoiseIK::Role::initiator, phone, mac.publicKey(), welmo::bytesOf(prologue));
    NoiseIK responder(NoiseIK::Role::responder, mac, std::nullopt, welmo::bytesOf(prologue));
    const std::string_view hello = R"({"name":"iPhone","version":1})";
    responder.readMessageA(initiator.writeMessageA(welmo::bytesOf(hello)));
    auto [b, responderTransport] = responder.writeMessageB(welmo::bytesOf(hello));
    auto [payload, initiatorTransport] = initiator.readMessageB(b);
    return {initiatorTransport, responderTransport};
}

void throughTransport(NoiseIK::Transport& sender, NoiseIK::Transport& receiver,
                      const std::vector<welmo::Bytes>& data) {
    for (const auto& piece : data) {
        welmo::Bytes sealed = sender.encrypt(piece);
        sink = sink + receiver.decrypt(sealed).size();
    }
}

void throughRawCipher(const std::vector<welmo::Bytes>& data, const uint8_t* key) {
    uint8_t nonce[12] = {};
    welmo::Bytes sealed;
    welmo::Bytes opened;
    uint64_t n = 0;
    for (const auto& piece : data) {
        for (int i = 0; i < 8; ++i) {
            nonce[4 + i] = uint8_t(n >> (8 * i));
        }
        ++n;
        sealed.resize(piece.size() + 16);
        opened.resize(piece.size());
        crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), nullptr, piece.data(), piece.size(), nullptr,
                                                  0, nullptr, nonce, key);
        if (crypto_aead_chacha20poly1305_ietf_decrypt(opened.data(), nullptr, nullptr, sealed.data(),
                                                      sealed.size(), nullptr, 0, nonce, key) == 0) {
            sink = sink + opened.size();
        }
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string fixed(double value, int decimals) {
    return welmo::formatFixed(value, decimals);
}

} // namespace

int main() {
    welmo::sodiumReady();
    const auto data = pieces();
    const auto phone = X25519PrivateKey::generate();
    const auto mac = X25519PrivateKey::generate();
    uint8_t rawKey[32];
    crypto_aead_chacha20poly1305_ietf_keygen(rawKey);

    std::vector<double> handshakes, transports, raws;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        auto [initiator, responder] = handshake(phone, mac);
        handshakes.push_back(secondsSince(start));

        start = Clock::now();
        throughTransport(initiator, responder, data);
        transports.push_back(secondsSince(start));

        start = Clock::now();
        throughRawCipher(data, rawKey);
        raws.push_back(secondsSince(start));
    }
    sodium_memzero(rawKey, sizeof rawKey);

    double h = median(handshakes), t = median(transports), r = median(raws);
    double mib = double(kTotal) / (1 << 20);
    std::printf("noise: %s rounds, %s pieces of up to %s bytes, medians, each byte sealed and opened once\n",
                welmo::formatInteger(kRounds).c_str(), welmo::formatInteger(int64_t(data.size())).c_str(),
                welmo::formatInteger(int64_t(kPiece)).c_str());
    std::printf("  handshake (both sides)          %10s us\n", fixed(h * 1e6, 1).c_str());
    std::printf("  1 MiB through NoiseIK transport %10s us  (%s MiB/s)\n", fixed(t * 1e6, 1).c_str(),
                fixed(mib / t, 1).c_str());
    std::printf("  1 MiB raw ChaCha20-Poly1305     %10s us  (%s MiB/s)\n", fixed(r * 1e6, 1).c_str(),
                fixed(mib / r, 1).c_str());
    std::printf("ratio transport / raw ChaCha20-Poly1305:               %s\n", fixed(t / r, 3).c_str());
    std::printf("ratio (handshake + transport) / raw ChaCha20-Poly1305: %s\n", fixed((h + t) / r, 3).c_str());
    std::printf("ratio handshake / raw ChaCha20-Poly1305 over 1 MiB:    %s\n", fixed(h / r, 3).c_str());
    return sink == 0 ? 1 : 0;
}
