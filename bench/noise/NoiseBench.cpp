// Cost of the Noise channel's cryptography against its bare cipher: one IK handshake plus 1 MiB
// sent through the transport in 60,000-byte pieces (the channel's piece size), each piece sealed
// and opened, beside the same library's raw ChaCha20-Poly1305 (OpenSSL's, as the transport uses)
// sealing and opening the same pieces with one context per side. Both are measured in the same
// run, the order alternated round by round; the medians are printed, and the ratios of each round
// with their minimum, median and maximum. Never pass/fail.

#include "RemoteCore/NoiseIK.hpp"
#include "bench/Result.hpp"
#include "core/common/Numbers.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string>
#include <vector>

using namespace welmo;

namespace {

using Clock = std::chrono::steady_clock;
// 1 MiB in all. With 60,000-byte pieces this makes 17 full pieces and a last one of 28,576 bytes,
// 18 in all.
constexpr size_t kTotal = 1 << 20;
constexpr size_t kPiece = 60000;
// An odd count, so `median` picks the true middle (index 20). The alternation puts the transport
// first in 21 rounds and the raw cipher first in 20.
constexpr int kRounds = 41;

// Each opened size is added here and `main` returns 1 when it stays zero, so the sealing and
// opening cannot be dropped as unused work.
volatile size_t sink = 0;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Fills each piece with random bytes. The last piece takes whatever remains of `kTotal`, so only
// it can be shorter than `kPiece`.
std::vector<welmo::Bytes> pieces() {
    std::vector<welmo::Bytes> out;
    for (size_t done = 0; done < kTotal; done += kPiece) {
        welmo::Bytes piece(std::min(kPiece, kTotal - done));
        RAND_bytes(piece.data(), int(piece.size()));
        out.push_back(std::move(piece));
    }
    return out;
}

// Runs both halves of IK in one process: message A carries the hello to the responder, message B
// returns one. Each side then holds its transport, and the payload read back is ignored.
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

// Each piece is sealed by one side and opened by the other, so each byte costs one encryption and
// one decryption, as the raw side does.
void throughTransport(NoiseIK::Transport& sender, NoiseIK::Transport& receiver,
                      const std::vector<welmo::Bytes>& data) {
    for (const auto& piece : data) {
        welmo::Bytes sealed = sender.encrypt(piece);
        sink = sink + receiver.decrypt(sealed).size();
    }
}

// One side of a raw ChaCha20-Poly1305 stream: its context made once, the nonce counted up.
struct RawSide {
    // The context and key are set once for the life of the side. Only the nonce changes per piece,
    // so context setup stays out of the timed loop.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    uint64_t n = 0;

    RawSide(const uint8_t* key, bool seal) {
        EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key, nullptr, seal ? 1 : 0);
    }
    RawSide(const RawSide&) = delete;
    RawSide& operator=(const RawSide&) = delete;
    ~RawSide() { EVP_CIPHER_CTX_free(ctx); }
    // Four zero bytes, then the counter in little-endian order: n = 1 gives nonce[4] = 1, all else
    // 0. Sealer and opener count up in step across every round, so their nonces always match. The
    // init call with null cipher and key and -1 changes only the IV and keeps the direction.
    void nextNonce() {
        uint8_t nonce[12] = {};
        for (int i = 0; i < 8; ++i) {
            nonce[4 + i] = uint8_t(n >> (8 * i));
        }
        ++n;
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, -1);
    }
};

void throughRawCipher(const std::vector<welmo::Bytes>& data, RawSide& sealer, RawSide& opener) {
    welmo::Bytes sealed;
    welmo::Bytes opened;
    for (const auto& piece : data) {
        // Sixteen extra bytes hold the Poly1305 tag after the ciphertext.
        sealed.resize(piece.size() + 16);
        opened.resize(piece.size());
        int written = 0;
        sealer.nextNonce();
        EVP_EncryptUpdate(sealer.ctx, sealed.data(), &written, piece.data(), int(piece.size()));
        EVP_EncryptFinal_ex(sealer.ctx, sealed.data() + written, &written);
        // The tag is read only after the final call has closed the message.
        EVP_CIPHER_CTX_ctrl(sealer.ctx, EVP_CTRL_AEAD_GET_TAG, 16, sealed.data() + piece.size());
        opener.nextNonce();
        // Only the ciphertext is decrypted. The tag is set before the final call, which checks it,
        // and a failed check adds nothing to `sink`.
        EVP_DecryptUpdate(opener.ctx, opened.data(), &written, sealed.data(), int(piece.size()));
        EVP_CIPHER_CTX_ctrl(opener.ctx, EVP_CTRL_AEAD_SET_TAG, 16, sealed.data() + piece.size());
        if (EVP_DecryptFinal_ex(opener.ctx, opened.data() + written, &written) == 1) {
            sink = sink + opened.size();
        }
    }
}

// Sorts a copy and takes the element at size/2, the upper middle when the count is even.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string fixed(double value, int decimals) {
    return welmo::formatFixed(value, decimals);
}

// Holds one ratio per round. `min` and `max` dereference the result of the search, so they need at
// least one value, which the 41 rounds supply.
struct Spread {
    std::vector<double> values;
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
    double median() const { return ::median(values); }
};

} // namespace

int main() {
    const auto data = pieces();
    const auto phone = X25519PrivateKey::generate();
    const auto mac = X25519PrivateKey::generate();
    uint8_t rawKey[32];
    RAND_bytes(rawKey, sizeof rawKey);
    RawSide sealer(rawKey, true), opener(rawKey, false);
    OPENSSL_cleanse(rawKey, sizeof rawKey);

    std::vector<double> handshakes, transports, raws;
    Spread transportRatio, wholeRatio;
    // Each round times a fresh handshake first, then the two streams in an order that flips with
    // the round's parity.
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        auto [initiator, responder] = handshake(phone, mac);
        double h = secondsSince(start);
        double t = 0, r = 0;
        auto transport = [&] {
            start = Clock::now();
            throughTransport(initiator, responder, data);
            t = secondsSince(start);
        };
        auto raw = [&] {
            start = Clock::now();
            throughRawCipher(data, sealer, opener);
            r = secondsSince(start);
        };
        if (round % 2 == 0) {
            transport();
            raw();
        } else {
            raw();
            transport();
        }
        handshakes.push_back(h);
        transports.push_back(t);
        raws.push_back(r);
        // Both figures of a ratio come from the same round, so a slow phase of the machine weighs
        // on both.
        transportRatio.values.push_back(t / r);
        wholeRatio.values.push_back((h + t) / r);
    }

    double h = median(handshakes), t = median(transports), r = median(raws);
    // Always 1.0 here; kept as a divisor for the MiB/s figures.
    double mib = double(kTotal) / (1 << 20);
    std::printf("noise: %s rounds, %s pieces of up to %s bytes, medians, each byte sealed and opened once\n",
                welmo::formatInteger(kRounds).c_str(), welmo::formatInteger(int64_t(data.size())).c_str(),
                welmo::formatInteger(int64_t(kPiece)).c_str());
    std::printf("  handshake (both sides)                  %10s us\n", fixed(h * 1e6, 1).c_str());
    std::printf("  1 MiB through NoiseIK transport         %10s us  (%s MiB/s)\n", fixed(t * 1e6, 1).c_str(),
                fixed(mib / t, 1).c_str());
    std::printf("  1 MiB raw ChaCha20-Poly1305 (OpenSSL)   %10s us  (%s MiB/s)\n", fixed(r * 1e6, 1).c_str(),
                fixed(mib / r, 1).c_str());
    // Prints each spread and records it as a result against the raw cipher, measured as wall time.
    auto spread = [](const char* name, const Spread& s, const char* what) {
        std::printf("  %-38s min %s  median %s  max %s\n", name, fixed(s.min(), 3).c_str(),
                    fixed(s.median(), 3).c_str(), fixed(s.max(), 3).c_str());
        welmo::bench::result("bench_noise", what, "OpenSSL ChaCha20-Poly1305", "wall", s.min(), s.median(),
                             s.max());
    };
    spread("transport / raw, same round", transportRatio, "1 MiB through the transport");
    spread("(handshake + transport) / raw", wholeRatio, "a handshake and 1 MiB");
    std::printf("  %-38s %s\n", "handshake / raw over 1 MiB (medians)", fixed(h / r, 3).c_str());
    return sink == 0 ? 1 : 0;
}
