#pragma once
// The ten letters of DOS 861 mode: tables whose text was typed under DOS code page 861
// reach the engine as if it were code page 437, so ten Icelandic letters arrive as the
// letters code page 437 keeps in their places (Þórður as ìórîur). The two tables below
// repair them and take them back; the window's DOS 861 mode and torvek-cli's export both
// use them. Each is built the first time it is asked for and kept for the life of the
// process.
#include "xlat/xlatec.h"

namespace torvek {

// The identity with the ten pairs, stored letter to display letter.
const Char_Xlat& Dos861DisplayTable();
// The identity with the ten pairs, display letter to stored letter.
const Char_Xlat& Dos861StoreTable();

}  // namespace torvek
