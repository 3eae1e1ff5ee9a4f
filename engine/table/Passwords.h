#pragma once
// The passwords of protected tables, as the program that opens them keeps them: those
// given so far, tried first, and a way to ask the user for another.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace torvek {

struct PasswordBook {
    // Asked for the password of a protected table; returns false when the user gives none.
    std::function<bool(const std::string& tablePath, std::string& password)> ask;
    // Passwords that opened a table before, in the order they were given.
    std::vector<std::string> known;

    void remember(const std::string& p) {
        if (std::find(known.begin(), known.end(), p) == known.end()) known.push_back(p);
    }
};

}  // namespace torvek
