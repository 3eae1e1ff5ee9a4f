#pragma once
// Helpers shared by the translation-table tests: temporary files, and the code-page maps
// under tests/fixtures/xlat/codepages (written by generate.py there from Python's codecs
// and ICU, independent of the tables in xlat/).
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/TempDir.h"

namespace xlat_test {

// A fresh folder for one test, removed with it.
using testsupport::TempDir;

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// byte -> UTF-16 value; nothing for a byte the code page leaves undefined.
using CodePageMap = std::array<std::optional<char16_t>, 256>;

inline CodePageMap loadCodePage(const std::string& name) {
    const std::string path = std::string(TORVEK_FIXTURES_DIR) + "/xlat/codepages/" + name + ".txt";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing fixture " + path);
    CodePageMap map;
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string byte, value;
        fields >> byte >> value;
        const int b = std::stoi(byte, nullptr, 16);
        if (value != "----") map.at(b) = char16_t(std::stoi(value, nullptr, 16));
        ++count;
    }
    if (count != 256) throw std::runtime_error("incomplete fixture " + path);
    return map;
}

}  // namespace xlat_test
