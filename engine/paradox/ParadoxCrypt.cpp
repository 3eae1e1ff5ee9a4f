#include "engine/paradox/ParadoxCrypt.h"

#include <cstring>

namespace torvek::paradox {

// Chunk byte x is tied to position y = C[x] - d: the chunk is permuted through C and
// every byte is masked by three table lookups that depend on x, y and the parameters.
void decryptChunk(uint8_t* chunk, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    uint8_t out[kCryptChunk];
    for (unsigned x = 0; x < kCryptChunk; ++x) {
        const unsigned y = (kCryptTableC[x] - d) & 0xFFu;
        out[x] =
            static_cast<uint8_t>(chunk[y] ^ kCryptTableA[(x + a) & 0xFFu] ^
                                 kCryptTableB[(y + b) & 0xFFu] ^ kCryptTableC[(y + c) & 0xFFu]);
    }
    std::memcpy(chunk, out, kCryptChunk);
}

void encryptChunk(uint8_t* chunk, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    uint8_t out[kCryptChunk];
    for (unsigned x = 0; x < kCryptChunk; ++x) {
        const unsigned y = (kCryptTableC[x] - d) & 0xFFu;
        out[y] =
            static_cast<uint8_t>(chunk[x] ^ kCryptTableA[(x + a) & 0xFFu] ^
                                 kCryptTableB[(y + b) & 0xFFu] ^ kCryptTableC[(y + c) & 0xFFu]);
    }
    std::memcpy(chunk, out, kCryptChunk);
}

namespace {

template <typename Fn>
void eachDataChunk(uint8_t* data, size_t len, uint32_t key, uint32_t blockNo, Fn fn) {
    const auto a = static_cast<uint8_t>(key);
    const auto b = static_cast<uint8_t>(key >> 8);
    const auto d = static_cast<uint8_t>(blockNo);
    for (size_t i = 0; (i + 1) * kCryptChunk <= len; ++i)
        fn(data + i * kCryptChunk, a, b, static_cast<uint8_t>(i), d);
}

template <typename Fn>
void eachBlobChunk(uint8_t* data, size_t len, uint32_t key, Fn fn) {
    const auto a = static_cast<uint8_t>(key);
    const auto b = static_cast<uint8_t>(key >> 8);
    for (size_t i = 0; (i + 1) * kCryptChunk <= len; ++i)
        fn(data + i * kCryptChunk, a, b, static_cast<uint8_t>(a + 1), static_cast<uint8_t>(b + 1));
}

}  // namespace

void decryptDataBlock(uint8_t* data, size_t len, uint32_t key, uint32_t blockNo) {
    eachDataChunk(data, len, key, blockNo, decryptChunk);
}
void encryptDataBlock(uint8_t* data, size_t len, uint32_t key, uint32_t blockNo) {
    eachDataChunk(data, len, key, blockNo, encryptChunk);
}
void decryptBlobChunks(uint8_t* data, size_t len, uint32_t key) {
    eachBlobChunk(data, len, key, decryptChunk);
}
void encryptBlobChunks(uint8_t* data, size_t len, uint32_t key) {
    eachBlobChunk(data, len, key, encryptChunk);
}

// The low word comes from scrambling the password repeated over a whole chunk; the high
// word from scrambling a chunk that the password seeds through table A, folded to 16 bits
// (even bytes give its low byte, odd bytes its high byte; 0 is stored as 1).
uint32_t passwordChecksum(std::string_view password) {
    const size_t len = password.size();
    if (len == 0 || len >= kCryptChunk) return 0;
    uint8_t buf[kCryptChunk];
    for (size_t i = 0; i < kCryptChunk; ++i) buf[i] = static_cast<uint8_t>(password[i % len]);
    encryptChunk(buf, buf[0], buf[1], buf[2], buf[3]);
    const uint32_t low = buf[0] | (static_cast<uint32_t>(buf[1]) << 8);

    std::memcpy(buf, password.data(), len);
    for (size_t i = len; i < kCryptChunk; ++i)
        buf[i] = static_cast<uint8_t>(kCryptTableA[buf[i - len]] ^ i);
    encryptChunk(buf, buf[0], buf[20], buf[40], buf[255]);
    uint32_t even = 0, odd = 0;
    for (size_t i = 0; i < kCryptChunk; i += 2) {
        even ^= buf[i];
        odd ^= buf[i + 1];
    }
    uint32_t high = (odd << 8) | even;
    if (high == 0) high = 1;
    return (high << 16) | low;
}

}  // namespace torvek::paradox
