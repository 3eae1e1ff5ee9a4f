#pragma once
// A value read from a table as short text, for expectation tables and failure messages:
// text as it is (its first `maxText` bytes of UTF-8 at most), numbers as written, dates
// and date-times in ISO 8601, bytes as "hex:" and the first twelve of them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/codepage/CodePage.h"
#include "engine/table/Value.h"
#include "tests/support/IsoDate.h"

namespace testsupport {

inline std::string valueText(const torvek::Value& v, size_t maxText = std::string::npos) {
    using torvek::ValueKind;
    switch (v.kind) {
        case ValueKind::Null: return "null";
        case ValueKind::Text: return torvek::toUtf8(v.text).substr(0, maxText);
        case ValueKind::Int: return std::to_string(v.i);
        case ValueKind::Decimal: return torvek::toUtf8(v.text);
        case ValueKind::Float: return std::to_string(v.f);
        case ValueKind::Bool: return v.i ? "true" : "false";
        case ValueKind::Date: return isoDate(v.i);
        case ValueKind::Time: return isoDateTime(v.i).substr(11);
        case ValueKind::DateTime: return isoDateTime(v.i);
        case ValueKind::Bytes: {
            std::string hex = "hex:";
            for (size_t i = 0; i < std::min<size_t>(12, v.bytes.size()); ++i) {
                char b[4];
                std::snprintf(b, sizeof b, "%02x", static_cast<uint8_t>(v.bytes[i]));
                hex += b;
            }
            return hex;
        }
    }
    return "?";
}

}  // namespace testsupport
