// Reads arbitrary bytes as a translation file and checks the outcome three ways:
//   - against a plain whole-text model of the format (the reader streams; the model splits
//     the text into lines and tokens the obvious way),
//   - by reading the remembered file again (empty name),
//   - by writing the table in each style and reading it back: same entries, same name.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "xlat/ansi_codepage.h"
#include "xlat/xlatec.h"

namespace {

// Aborts so that the fuzzer keeps the input, and unlike assert it also works with NDEBUG defined.
// The do/while makes it one statement, usable after an if without braces.
#define CHECK(cond)                                                                       \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// The expected outcome of a read. xlc maps each source byte to its target; nel counts the applied
// pairs that change a byte, up to 255.
struct Model {
    int err = 0;
    int nel = 0;
    std::string name;
    bool remembers_file = false;
    std::array<uint8_t, 256> xlc{};
};

// Reads digits up to the first character that is no digit in the base, so "12z" in base 10 gives
// 12 and an empty string 0. The cap at 2^40 keeps long digit runs from overflowing while leaving
// them far outside the byte range.
int64_t modelNumber(std::string_view s, int base) {
    int64_t v = 0;
    for (char ch : s) {
        int d;
        if (ch >= '0' && ch <= '9') {
            d = ch - '0';
        } else if (ch >= 'a' && ch <= 'z') {
            d = ch - 'a' + 10;
        } else if (ch >= 'A' && ch <= 'Z') {
            d = ch - 'A' + 10;
        } else {
            break;
        }
        if (d >= base) break;
        v = std::min<int64_t>(v * base + d, int64_t(1) << 40);
    }
    return v;
}

// The token must not be empty, as tok[0] is read at once. "$41" gives 65 and "#65" gives 65;
// without either prefix only the first character counts.
int64_t modelValue(std::string_view tok) {
    if (tok[0] == '$') return modelNumber(tok.substr(1), 16);
    if (tok[0] != '#') return xlat_ansi::to_utf16(uint8_t(tok[0]));
    std::string_view s = tok.substr(1);
    bool negative = false;
    // The sign comes before the base prefix: "#-0x10" loses '-', then "0x", and gives -16.
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && (s[0] == '$' || s[0] == 'x' || s[0] == 'X')) {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    const int64_t v = modelNumber(s, base);
    return negative ? -v : v;
}

Model model(std::string_view text) {
    Model m;
    for (int i = 0; i < 256; ++i) m.xlc[i] = uint8_t(i);
    if (const auto eot = text.find('\x1a'); eot != std::string_view::npos) {
        text = text.substr(0, eot);
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const auto lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            // The rest after the last line feed is a line even when empty, so lines[0] always
            // exists. A carriage return is kept here, since it is dropped only before a line feed.
            lines.emplace_back(text.substr(start));
            break;
        }
        std::string line(text.substr(start, lf - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = lf + 1;
    }
    if (lines[0].compare(0, 3, "XLC") != 0) {
        m.err = 2;
        return m;
    }
    // The character after "XLC" is skipped whatever it is, and the name is cut to 64 characters.
    if (lines[0].size() > 4) m.name = lines[0].substr(4, 64);
    m.remembers_file = true;
    // Values are gathered over all lines before pairing, so a pair may be split by a line break.
    std::vector<int64_t> values;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string line = lines[i].substr(0, lines[i].find('*'));
        for (char& ch : line) {
            if (ch == '\t') ch = ' ';
        }
        for (std::size_t p = 0; p < line.size();) {
            const auto end = std::min(line.find(' ', p), line.size());
            if (end > p) values.push_back(modelValue(std::string_view(line).substr(p, end - p)));
            p = end + 1;
        }
    }
    // A pair out of range sets the error but does not stop later pairs from being applied. For a
    // repeated source the last pair wins, yet each changing pair counts: "#65 #66 #65 #67" gives
    // nel 2 with one changed entry.
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        const int64_t s = values[i], t = values[i + 1];
        if (s < 0 || s > 255 || t < 0 || t > 255) {
            m.err = 3;
            continue;
        }
        m.xlc[s] = uint8_t(t);
        if (s != t && m.nel < 255) ++m.nel;
    }
    if (m.err == 0 && values.size() % 2 == 1) m.err = 3;
    // Checked last, so that error 3 is not replaced when no pair changed anything.
    if (m.err == 0 && m.nel == 0) m.err = 4;
    return m;
}

// The process id keeps fuzzers running side by side from overwriting each other's files.
std::string tempPath(const char* tag) {
    static const std::string dir = std::filesystem::temp_directory_path().string();
    return dir + "/xlat_read_fuzz_" + std::to_string(getpid()) + tag;
}

// Counts changed entries, which can be fewer than nel when a source is repeated.
int differing(const Char_Xlat& t) {
    int n = 0;
    for (int i = 0; i < 256; ++i) n += t.xlc[i] != i;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = tempPath(".xlc");
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }

    Char_Xlat t;
    t.read_from_file(path);
    const Model m = model(std::string_view(reinterpret_cast<const char*>(data), size));
    CHECK(t.err == m.err);
    CHECK(t.nel == m.nel);
    CHECK(t.xlc == m.xlc);
    CHECK(t.xlcname == m.name);
    CHECK(t.fname == (m.remembers_file ? path : std::string()));
    if (m.err == 4) CHECK(differing(t) == 0);

    if (m.remembers_file) {
        Char_Xlat again = t;
        // The empty name makes the reader use the path in fname, so the input file must still
        // exist here.
        again.read_from_file("");
        CHECK(again.err == t.err && again.nel == t.nel && again.xlc == t.xlc);
        CHECK(again.xlcname == t.xlcname && again.fname == t.fname);
    }

    const std::string copy = tempPath("-copy.xlc");
    for (ctt_type style : {ctt_type::ASCII, ctt_type::HEX, ctt_type::DECIMAL}) {
        // The read may have left an error in t; it is cleared so that the next check sees only the
        // outcome of the write.
        t.set_err(0);
        t.write_to_file(copy, style);
        CHECK(t.err == 0);
        Char_Xlat back;
        back.read_from_file(copy);
        const int n = differing(t);
        CHECK(back.xlc == t.xlc);
        // The copy is expected to count one pair per changed entry. All 256 entries can differ,
        // hence the cap; an unchanged table reads back as error 4.
        CHECK(back.nel == std::min(n, 255));
        CHECK(back.err == (n == 0 ? 4 : 0));
        CHECK(back.xlcname == t.xlcname);
    }
    std::remove(path.c_str());
    std::remove(copy.c_str());
    return 0;
}
