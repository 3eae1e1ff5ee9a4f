#include "xlat/dos861.h"

#include <cstdint>

namespace torvek {

namespace {
// (stored, display) in Windows-1252 codes, which are the letters' Unicode values. Each
// stored letter is what code page 437 holds where code page 861 holds the display letter.
constexpr uint8_t kPairs[10][2] = {
    {242, 254},  // ò -> þ
    {238, 240},  // î -> ð
    {255, 253},  // ÿ -> ý
    {236, 222},  // ì -> Þ
    {239, 208},  // ï -> Ð
    {241, 193},  // ñ -> Á
    {209, 205},  // Ñ -> Í
    {170, 211},  // ª -> Ó
    {186, 218},  // º -> Ú
    {249, 221},  // ù -> Ý
};
}  // namespace

const Char_Xlat& Dos861DisplayTable() {
    static const Char_Xlat table = [] {
        Char_Xlat t;
        for (const auto& p : kPairs) t.add(p[0], p[1]);
        return t;
    }();
    return table;
}

const Char_Xlat& Dos861StoreTable() {
    static const Char_Xlat table = [] {
        Char_Xlat t;
        for (const auto& p : kPairs) t.add(p[1], p[0]);
        return t;
    }();
    return table;
}

}  // namespace torvek
