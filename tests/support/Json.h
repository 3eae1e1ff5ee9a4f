#pragma once
// The one JSON reader of the tests: enough for what the oracles (pxlib's px_oracle, the
// Python dumps under tests/oracle) and `torvek-cli dump --format jsonl` print, one object
// per line. Objects keep their members in order, duplicates included; numbers keep their
// text; strings are UTF-8 with their escapes undone.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    std::string text;  // a number as written, or a string's UTF-8
    std::vector<Json> items;
    struct Member;
    std::vector<Member> members;  // in order, duplicates kept

    double number() const { return std::strtod(text.c_str(), nullptr); }
    // The first member named `key`, or null.
    const Json* find(const std::string& key) const;
    // The first member named `key`; throws when there is none.
    const Json& operator[](const std::string& key) const {
        if (const Json* j = find(key)) return *j;
        throw std::runtime_error("no member " + key + " in JSON");
    }
};

struct Json::Member {
    std::string first;
    Json second;
};

inline const Json* Json::find(const std::string& key) const {
    for (const auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

namespace jsondetail {

class Reader {
  public:
    explicit Reader(std::string_view s) : s_(s) {}

    Json document() {
        Json v = value();
        space();
        if (i_ != s_.size()) fail("trailing text");
        return v;
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("bad JSON (" + what + ") at " + std::to_string(i_) +
                                 " in: " + std::string(s_.substr(0, 200)));
    }
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    void space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
            ++i_;
    }
    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    Json value() {
        space();
        if (i_ >= s_.size()) fail("unexpected end");
        Json v;
        const char c = s_[i_];
        if (c == '{') {
            v.kind = Json::Object;
            ++i_;
            list('}', [&] {
                space();
                if (peek() != '"') fail("expected a key");
                std::string key = string();
                space();
                if (peek() != ':') fail("expected ':'");
                ++i_;
                v.members.push_back({std::move(key), value()});
            });
        } else if (c == '[') {
            v.kind = Json::Array;
            ++i_;
            list(']', [&] { v.items.push_back(value()); });
        } else if (c == '"') {
            v.kind = Json::String;
            v.text = string();
        } else if (literal("null")) {
            v.kind = Json::Null;
        } else if (literal("true")) {
            v.kind = Json::Bool;
            v.b = true;
        } else if (literal("false")) {
            v.kind = Json::Bool;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = Json::Number;
            const size_t start = i_;
            while (i_ < s_.size() &&
                   std::string_view("+-0123456789.eE").find(s_[i_]) != std::string_view::npos)
                ++i_;
            v.text = std::string(s_.substr(start, i_ - start));
        } else {
            fail("unexpected character");
        }
        return v;
    }
    // The elements of an object or array up to `close`, each read by `element`.
    template <typename Element>
    void list(char close, Element element) {
        space();
        if (peek() == close) {
            ++i_;
            return;
        }
        for (;;) {
            element();
            space();
            if (peek() == ',') {
                ++i_;
                continue;
            }
            if (peek() == close) {
                ++i_;
                return;
            }
            fail(std::string("expected ',' or '") + close + "'");
        }
    }
    uint32_t hex4() {
        if (i_ + 4 > s_.size()) fail("bad \\u escape");
        uint32_t u = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char h = s_[i_ + k];
            u <<= 4;
            if (h >= '0' && h <= '9')
                u |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                u |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                u |= static_cast<uint32_t>(h - 'A' + 10);
            else
                fail("bad \\u escape");
        }
        i_ += 4;
        return u;
    }
    static void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // A \u escape (the "\u" already read): a surrogate pair makes one character, a lone
    // surrogate reads as U+FFFD.
    uint32_t escapedCharacter() {
        const uint32_t u = hex4();
        if (u >= 0xD800 && u <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            const size_t at = i_;
            i_ += 2;
            const uint32_t low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF)
                return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i_ = at;
        }
        return u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u;
    }
    std::string string() {
        ++i_;  // the opening quote
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c != '\\') {
                out += c;  // bytes as they are: the text is UTF-8 already
                continue;
            }
            if (i_ >= s_.size()) fail("bad escape");
            c = s_[i_++];
            switch (c) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': appendUtf8(out, escapedCharacter()); break;
                default: out += c;  // \" \\ \/
            }
        }
        if (i_ >= s_.size()) fail("unterminated string");
        ++i_;
        return out;
    }

    std::string_view s_;
    size_t i_ = 0;
};

}  // namespace jsondetail

// One JSON value; throws std::runtime_error, quoting the text, when it is not one.
inline Json parseJson(std::string_view text) { return jsondetail::Reader(text).document(); }

// One value per non-empty line.
inline std::vector<Json> parseJsonLines(std::string_view text) {
    std::vector<Json> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.push_back(parseJson(text.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

}  // namespace testsupport
