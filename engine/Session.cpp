/*
 * Keeps one Session for the whole process, built on first use, without repeated passwords.
 */
#include "engine/Session.h"

#include <algorithm>

namespace torvek {

void Session::addPassword(const std::string& p) {
    if (std::find(passwords.begin(), passwords.end(), p) == passwords.end()) passwords.push_back(p);
}

Session& session() {
    static Session s;
    return s;
}

}  // namespace torvek
