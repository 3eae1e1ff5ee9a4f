/*
 * Finds Paradox tables in the test corpus and reads, patches and encrypts table files on disk.
 * Each change loads the whole file into a string, edits it there and writes it back over the same
 * path, so callers should work on copies of corpus tables. File errors are thrown as exceptions,
 * while a password that cannot be encoded is a fatal test assertion.
 */
#include "tests/engine/support/paradox_support.h"

#include <gtest/gtest.h>

#include "engine/codepage/CodePage.h"
#include "engine/formats/OpenTable.h"
#include "engine/paradox/ParadoxCrypt.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pxtest {

namespace {

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, so each character goes in as
    // unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

std::string corpus(const std::string& relative) {
    return std::string(TORVEK_TABLES_DIR) + "/" + relative;
}

std::vector<std::string> corpusParadoxTables() {
    std::vector<std::string> out;
    // A missing corpus folder fails the tests that need it, with its name, instead of
    // stopping the listing of every test.
    if (!fs::is_directory(corpus("paradox"))) return {corpus("paradox")};
    for (const auto& e : fs::recursive_directory_iterator(corpus("paradox")))
        if (e.is_regular_file() && lower(e.path().extension().string()) == ".db")
            out.push_back(e.path().string());
    out.push_back(corpus("icelandic/FOLK861.DB"));
    // Directory iteration has no set order; sorting keeps the list the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void patchByte(const std::string& path, uint64_t offset, uint8_t value) {
    std::string bytes = readFile(path);
    // The offset must fall on an existing byte: a patch never lengthens the file.
    if (offset >= bytes.size()) throw std::runtime_error("patch offset past the end of " + path);
    bytes[offset] = static_cast<char>(value);
    writeFile(path, bytes);
}

std::string base64Decode(const std::string& s) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    // Each character adds 6 bits and a byte leaves once 8 are waiting. "TWE=" gives "M" after W
    // with 4 bits left, then "a" after E with 2 left, which are dropped. Characters outside the
    // alphabet, padding and line breaks included, are skipped.
    for (char c : s) {
        const int v = val(c);
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

void protectTable(const std::string& db, const std::string& mb, const std::string& password) {
    std::string table = readFile(db);
    std::string native;
    // The code page is read while the file on disk is still unencrypted; the checksum is taken
    // over the password's bytes in that code page.
    const int codePage = torvek::openTableFile(db)->info().codePage;
    // On failure this returns from protectTable before either file has been written.
    ASSERT_TRUE(torvek::CodePage::get(codePage).encode(torvek::fromUtf8(password), native));
    const uint32_t key = torvek::paradox::passwordChecksum(native);
    auto put32 = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) table[off + i] = static_cast<char>(v >> (8 * i));
    };
    auto* bytes = reinterpret_cast<uint8_t*>(table.data());
    const size_t headerSize = bytes[2] | bytes[3] << 8;
    const size_t blockSize = size_t{bytes[5]} * 1024;
    put32(0x25, 0xFF00FF00u);
    put32(0x5C, key);
    // Blocks are numbered from 1 and encrypted in place, each with its own number. With a
    // 2048-byte header and 4096-byte blocks, a 10240-byte file has block 1 at 2048 and block 2 at
    // 6144. A partial block at the end stays as it is.
    for (size_t n = 1; headerSize + n * blockSize <= table.size(); ++n)
        torvek::paradox::encryptDataBlock(bytes + headerSize + (n - 1) * blockSize, blockSize, key,
                                          static_cast<uint32_t>(n));
    writeFile(db, table);
    // An empty mb means the table has no blob file to encrypt; otherwise its chunks take the same
    // key as the table.
    if (mb.empty()) return;
    std::string blobs = readFile(mb);
    torvek::paradox::encryptBlobChunks(reinterpret_cast<uint8_t*>(blobs.data()), blobs.size(), key);
    writeFile(mb, blobs);
}

}  // namespace pxtest
