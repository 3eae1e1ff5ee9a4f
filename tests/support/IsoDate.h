#pragma once
// Dates and date-times as ISO 8601 text, the way the oracles print them: days since
// 1970-01-01 as "YYYY-MM-DD", milliseconds since its start as "YYYY-MM-DDThh:mm:ss" with
// ".mmm" only when there are milliseconds.
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/table/Value.h"

namespace testsupport {

inline std::string isoDate(int64_t days) {
    int64_t y;
    unsigned m, d;
    torvek::civilFromDays(days, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return buf;
}

inline std::string isoDateTime(int64_t ms) {
    const int64_t day = (ms >= 0 ? ms : ms - 86'399'999) / 86'400'000;
    const int64_t rest = ms - day * 86'400'000;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%sT%02lld:%02lld:%02lld", isoDate(day).c_str(),
                  static_cast<long long>(rest / 3'600'000),
                  static_cast<long long>(rest / 60'000 % 60),
                  static_cast<long long>(rest / 1000 % 60));
    std::string s = buf;
    if (rest % 1000) {
        std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(rest % 1000));
        s += buf;
    }
    return s;
}

}  // namespace testsupport
