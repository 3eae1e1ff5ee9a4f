#pragma once
// The scrambling of password-protected Paradox tables. The header stays plain; every data
// block is scrambled in 256-byte chunks keyed by the header's key word, the chunk's place
// in the block and the block number, and the whole blob file in 256-byte chunks keyed by
// the key word alone. The key word is a checksum of the password, so a password is right
// exactly when its checksum equals the stored key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace torvek::paradox {

extern const std::array<uint8_t, 256> kCryptTableA;
extern const std::array<uint8_t, 256> kCryptTableB;
extern const std::array<uint8_t, 256> kCryptTableC;

constexpr size_t kCryptChunk = 256;

// One 256-byte chunk, in place.
void decryptChunk(uint8_t* chunk, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
void encryptChunk(uint8_t* chunk, uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// `len` bytes of data block `blockNo` (1-based) starting at the block's first byte; only
// whole chunks are transformed (a block cut short by the end of the file keeps its tail).
void decryptDataBlock(uint8_t* data, size_t len, uint32_t key, uint32_t blockNo);
void encryptDataBlock(uint8_t* data, size_t len, uint32_t key, uint32_t blockNo);

// Whole chunks of the blob file; the parameters do not depend on the position.
void decryptBlobChunks(uint8_t* data, size_t len, uint32_t key);
void encryptBlobChunks(uint8_t* data, size_t len, uint32_t key);

// The key word a password gives (0 for an empty or over-long password, which never
// matches a protected table's non-zero key).
uint32_t passwordChecksum(std::string_view password);

}  // namespace torvek::paradox
