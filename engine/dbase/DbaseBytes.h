#pragma once
// Integers as the dBASE family stores them: little-endian in the header and in Visual
// FoxPro fields, big-endian in .FPT headers and level-7 numbers (the coder is io's).
#include "engine/io/Bytes.h"

namespace torvek::dbase {

using io::be16;
using io::be32;
using io::be64;
using io::doubleFromBits;
using io::le16;
using io::le32;
using io::le64;
using io::putLe32;

}  // namespace torvek::dbase
