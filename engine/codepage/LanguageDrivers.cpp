/*
 * A linear scan over a small fixed table turns a driver name into a code page number; the
 * comparison is exact, so "ASCII" does not match "ascii" and falls through to 0.
 */
#include "engine/codepage/LanguageDrivers.h"

namespace torvek {

int languageDriverCodePage(const std::string& driverName) {
    struct Driver {
        const char* name;
        int codePage;
    };
    static const Driver drivers[] = {
        {"ascii", 437},     {"intl", 437},      {"intl850", 850},   {"nordan", 865},
        {"nordan40", 865},  {"swedfin", 437},   {"iceland", 861},   {"ANSIINTL", 1252},
        {"ANSII850", 1252}, {"DBWINUS0", 1252}, {"DBWINWE0", 1252}, {"BLLT1IS0", 1252},
        {"cyrr", 866},      {"china", 936},
    };
    for (const auto& d : drivers)
        if (driverName == d.name) return d.codePage;
    return 0;
}

}  // namespace torvek
