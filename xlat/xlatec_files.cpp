// Translation files: "XLC <name>", an empty line, then pairs of codes as free-form
// tokens ("#" decimal, "$" hexadecimal, or a plain character), "*" comments.
//
// The reader streams the file through a small buffer and keeps no line or token whole, so
// a file of any size or shape is read in constant memory.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "xlat/ansi_codepage.h"
#include "xlat/xlatec.h"

namespace {

constexpr int kEndOfText = -1;  // end of file, or a byte 26 (Ctrl-Z)
constexpr int kEndOfLine = -2;  // LF, or CR LF
constexpr int kNothingHeld = -3;

constexpr std::size_t kHeaderKeep = 4 + 64;  // "XLC " and the longest name kept

// Owns a FILE*; closes it quietly if an exception leaves the scope first.
class OpenFile {
  public:
    explicit OpenFile(std::FILE* f) : f_(f) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (f_ != nullptr) std::fclose(f_);
    }
    std::FILE* get() const { return f_; }
    // Returns 0 or the errno of a failed close.
    int close() {
        std::FILE* f = std::exchange(f_, nullptr);
        errno = 0;
        if (std::fclose(f) != 0) return errno != 0 ? errno : EIO;
        return 0;
    }

  private:
    std::FILE* f_;
};

[[noreturn]] void throwIo(int error, const std::string& what, const std::string& path) {
    throw EInOutError(error != 0 ? error : EIO, what + " " + path);
}

// The bytes of a text file, line by line: a line ends at LF or CR LF (a lone CR is an
// ordinary character), and the text ends at the end of the file or at a byte 26.
class LineReader {
  public:
    LineReader(std::FILE* f, const std::string& path) : f_(f), path_(path) {}

    // The next byte of the current line, kEndOfLine, or kEndOfText (for good).
    int next() {
        const int c = held_ != kNothingHeld ? std::exchange(held_, kNothingHeld) : raw();
        if (c == '\n') return kEndOfLine;
        if (c == '\r') {
            const int d = raw();
            if (d == '\n') return kEndOfLine;
            held_ = d;
        }
        return c;
    }

  private:
    int raw() {
        if (ended_) return kEndOfText;
        if (pos_ == len_) {
            pos_ = 0;
            len_ = std::fread(buf_, 1, sizeof buf_, f_);
            if (len_ == 0) {
                if (std::ferror(f_)) throwIo(errno, "cannot read", path_);
                ended_ = true;
                return kEndOfText;
            }
        }
        const int c = static_cast<unsigned char>(buf_[pos_++]);
        if (c == 26) {
            ended_ = true;
            return kEndOfText;
        }
        return c;
    }

    std::FILE* f_;
    const std::string& path_;
    unsigned char buf_[4096];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool ended_ = false;
    int held_ = kNothingHeld;
};

// The value of one token, fed a byte at a time: "#" then an optional sign and an optional
// "$", "x" or "0x" (hexadecimal) before the digits; "$" then hexadecimal digits; anything
// else the character its first byte stands for. A number ends at the first byte that
// cannot continue it; the rest of the token is ignored. Magnitudes saturate far above 255,
// so a long number stays out of range instead of wrapping into it.
class TokenValue {
  public:
    bool empty() const { return state_ == State::Empty; }

    void feed(unsigned char c) {
        switch (state_) {
            case State::Empty:
                if (c == '#') {
                    state_ = State::Sign;
                } else if (c == '$') {
                    base_ = 16;
                    state_ = State::Digits;
                } else {
                    value_ = xlat_ansi::to_utf16(c);
                    state_ = State::Done;
                }
                return;
            case State::Sign:
                state_ = State::Prefix;
                if (c == '-' || c == '+') {
                    negative_ = c == '-';
                    return;
                }
                [[fallthrough]];
            case State::Prefix:
                if (c == '$' || c == 'x' || c == 'X') {
                    base_ = 16;
                    state_ = State::Digits;
                    return;
                }
                if (c == '0') {
                    state_ = State::Zero;
                    return;
                }
                state_ = State::Digits;
                break;
            case State::Zero:
                state_ = State::Digits;
                if (c == 'x' || c == 'X') {
                    base_ = 16;
                    return;
                }
                break;
            case State::Digits: break;
            case State::Done: return;
        }
        const int d = digit(c);
        if (d < 0 || d >= base_) {
            state_ = State::Done;
            return;
        }
        value_ = value_ * base_ + d;
        if (value_ > kSaturated) value_ = kSaturated;
    }

    int64_t value() const { return negative_ ? -value_ : value_; }

    void reset() { *this = TokenValue(); }

  private:
    enum class State { Empty, Sign, Prefix, Zero, Digits, Done };
    static constexpr int64_t kSaturated = int64_t(1) << 40;

    static int digit(unsigned char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    State state_ = State::Empty;
    int base_ = 10;
    bool negative_ = false;
    int64_t value_ = 0;
};

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// A code in the character style: the byte itself where it reads back as itself; "$" and
// two hexadecimal digits for the codes up to 32 (a space, a tab or a line end would not
// survive), for "#", "$" and "*" (which read as a number or a comment) and for the bytes
// whose character lies above U+00FF (which read back as that character, out of range).
std::string asciiCode(uint8_t c) {
    const bool plain = c > 32 && c != '#' && c != '$' && c != '*' && xlat_ansi::to_utf16(c) <= 0xFF;
    if (plain) return std::string(1, char(c));
    char buf[4];
    std::snprintf(buf, sizeof buf, "$%02X", c);
    return buf;
}

std::string pairLine(uint8_t s, uint8_t t, ctt_type ctt) {
    char buf[16];
    switch (ctt) {
        case ctt_type::HEX: std::snprintf(buf, sizeof buf, "$%02X $%02X\r\n", s, t); return buf;
        case ctt_type::DECIMAL:
            std::snprintf(buf, sizeof buf, "#%u #%u\r\n", unsigned(s), unsigned(t));
            return buf;
        case ctt_type::ASCII: break;
    }
    return asciiCode(s) + " " + asciiCode(t) + "\r\n";
}

// The name as the header line carries it: a LF or a byte 26 in it would end the line or
// the text when read back and shift every pair after it, so each is written as a space.
std::string headerName(std::string name) {
    for (char& ch : name) {
        if (ch == '\n' || ch == char(26)) ch = ' ';
    }
    return name;
}

// Writes all of `line` unbuffered, so that a failure shows on the line that caused it.
// Returns 0 or the errno.
int writeLine(std::FILE* f, const std::string& line) {
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), f) == line.size()) return 0;
    return errno != 0 ? errno : EIO;
}

}  // namespace

void Char_Xlat::read_from_file(const ShortString& flabel) {
    const ShortString path = flabel.empty() ? fname : flabel;
    clear();
    if (!isRegularFile(path.str())) {
        err = 1;
        return;
    }
    OpenFile file(std::fopen(path.str().c_str(), "rb"));
    if (file.get() == nullptr) throwIo(errno, "cannot open", path.str());
    LineReader in(file.get(), path.str());

    std::string header;
    int c;
    while ((c = in.next()) >= 0) {
        if (header.size() < kHeaderKeep) header.push_back(char(c));
    }
    if (header.compare(0, 3, "XLC") != 0) {
        err = 2;
        if (const int e = file.close()) throwIo(e, "cannot close", path.str());
        return;
    }
    if (header.size() > 4) set_name(xlat_ansi::decode(std::string_view(header).substr(4)));
    set_filename(path);

    bool pending = false;
    int64_t source = 0;
    TokenValue token;
    auto endToken = [&] {
        if (token.empty()) return;
        const int64_t v = token.value();
        token.reset();
        if (!pending) {
            source = v;
            pending = true;
            return;
        }
        pending = false;
        if (source < 0 || source > 255 || v < 0 || v > 255) {
            err = 3;
        } else {
            add(uint8_t(source), uint8_t(v));
        }
    };
    bool inComment = false;
    while (c != kEndOfText && (c = in.next()) != kEndOfText) {
        if (c == kEndOfLine) {
            endToken();
            inComment = false;
        } else if (inComment) {
            continue;
        } else if (c == '*') {
            endToken();
            inComment = true;
        } else if (c == ' ' || c == '\t') {
            endToken();
        } else {
            token.feed(static_cast<unsigned char>(c));
        }
    }
    endToken();
    if (const int e = file.close()) throwIo(e, "cannot close", path.str());

    if (err == 0 && pending) err = 3;
    if (err == 0 && nel == 0) err = 4;
}

void Char_Xlat::write_to_file(const ShortString& flabel, ctt_type ctt) {
    const std::string path = (flabel.empty() ? fname : flabel).str();
    std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        err = 1;
        return;
    }
    OpenFile file(f);
    std::setvbuf(f, nullptr, _IONBF, 0);
    if (const int e = writeLine(f, "XLC " + headerName(xlcname.str()) + "\r\n")) {
        throwIo(e, "cannot write", path);
    }
    if (const int e = writeLine(f, "\r\n")) throwIo(e, "cannot write", path);
    for (int i = 0; i < 256; ++i) {
        if (xlc[i] == i) continue;
        if (writeLine(f, pairLine(uint8_t(i), xlc[i], ctt)) != 0) err = 2;
    }
    if (file.close() != 0) err = 2;
}
