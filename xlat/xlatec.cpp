#include "xlat/xlatec.h"

#include <stdexcept>

#include "xlat/ansi_codepage.h"

namespace {
constexpr std::size_t kNameLength = 64;
}  // namespace

ShortString::ShortString(std::string_view s) : s_(s) {
    if (s_.size() > max_length) {
        throw std::length_error("ShortString: more than 255 bytes");
    }
}

Char_Xlat::Char_Xlat() { clear(); }

Char_Xlat::Char_Xlat(std::u16string_view nam) : Char_Xlat() { set_name(nam); }

void Char_Xlat::clear() {
    err = 0;
    nel = 0;
    xlcname = ShortString();
    fname = ShortString();
    for (std::size_t i = 0; i < xlc.size(); ++i) xlc[i] = uint8_t(i);
}

void Char_Xlat::add(uint8_t old_code, uint8_t new_code) {
    xlc[old_code] = new_code;
    if (old_code != new_code && nel < 255) ++nel;
}

void Char_Xlat::remove(uint8_t c) {
    if (xlc[c] != c && nel > 0) --nel;
    xlc[c] = c;
}

void Char_Xlat::set_name(std::u16string_view nam) {
    xlcname = xlat_ansi::encode(nam.substr(0, kNameLength));
}

std::u16string Char_Xlat::xlate_str(std::u16string_view st) const {
    if (st.empty() || !xl_needed()) return std::u16string(st);
    std::u16string out;
    out.reserve(st.size());
    for (char16_t c : st) {
        // The way in indexes by the UTF-16 value, the way back goes through the ANSI code
        // page: an entry in 0x80 to 0x9F comes back as its Windows-1252 character.
        out.push_back(c <= 0xFF ? xlat_ansi::to_utf16(xlc[c]) : c);
    }
    return out;
}

void Char_Xlat::xlate_string(std::string& st) const {
    st = xlat_ansi::encode(xlate_str(xlat_ansi::decode(st)));
}

void Char_Xlat::xlate_field(std::string& st, uint16_t from, uint16_t upto) const {
    const std::size_t length = st.size();
    std::size_t last = upto;
    if (last > length) last = length;
    // Positions count from 1; a 0 would name the byte before the string, so it reads as 1.
    const std::size_t first = from == 0 ? 1 : from;
    if (first > last || length == 0 || !xl_needed()) return;
    for (std::size_t i = first - 1; i < last; ++i) st[i] = char(xlc[uint8_t(st[i])]);
}

void Char_Xlat::xlate_substr(std::string& st, uint16_t start, uint16_t len) const {
    const std::size_t length = st.size();
    // Wide arithmetic: start + len - 1 can pass 65535, and len 0 puts the end before start.
    const int64_t end = int64_t(start) + int64_t(len) - 1;
    const int64_t last = end > int64_t(length) ? int64_t(length) : end;
    if (int64_t(start) > last || length == 0 || !xl_needed()) return;
    const int64_t first = start == 0 ? 1 : start;
    for (int64_t i = first - 1; i < last; ++i) st[i] = char(xlc[uint8_t(st[i])]);
}

void Char_Xlat::xlate_buffer(void* p, uint16_t len) const {
    if (!xl_needed() || len == 0 || p == nullptr) return;
    auto* bytes = static_cast<uint8_t*>(p);
    for (uint16_t i = 0; i < len; ++i) bytes[i] = xlc[bytes[i]];
}
