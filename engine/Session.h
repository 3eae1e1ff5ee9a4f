#pragma once
// Process-wide engine settings shared by every cursor: the code page assumed for tables
// that record none, an override, and the passwords of protected tables.
#include <functional>
#include <string>
#include <vector>

namespace torvek {

struct Session {
    // Code page for dBASE tables whose language driver byte is 0 and for Paradox tables
    // too old to record one.
    int defaultCodePage = 437;
    // When non-zero, every table is decoded with this code page whatever it says.
    int overrideCodePage = 0;

    // Asked for the password of a protected table; returns false when the user gives none.
    std::function<bool(const std::string& tablePath, std::string& password)> passwordCallback;

    // Passwords already given in this process; tried before asking again.
    std::vector<std::string> passwords;
    void addPassword(const std::string& p);
};

Session& session();

}  // namespace torvek
