/*
 * Tries the passwords already known against a table's stored checksum, then asks for one once, and
 * remembers it only if it fits.
 */
#include "engine/paradox/ParadoxPassword.h"

#include "engine/codepage/CodePage.h"
#include "engine/paradox/ParadoxCrypt.h"
#include "engine/table/Errors.h"
#include "engine/table/Passwords.h"

namespace torvek::paradox {

bool passwordFits(const std::string& password, uint32_t key, const CodePage& cp) {
    // The constructor of ParadoxTable skips unlockTable for key 0; called with 0, it would refuse
    // every password.
    if (key == 0 || password.empty()) return false;
    std::string native;
    if (cp.encode(fromUtf8(password), native) && passwordChecksum(native) == key) return true;
    // Reached also when encoding fails: the UTF-8 bytes are then checksummed as they are.
    return passwordChecksum(password) == key;
}

void unlockTable(const std::string& path, uint32_t key, const CodePage& cp, PasswordBook* book) {
    if (book)
        for (const auto& p : book->known)
            if (passwordFits(p, key, cp)) return;
    std::string given;
    if (!book || !book->ask || !book->ask(path, given) || given.empty())
        throw EDatabaseError(path + ": the table is protected by a password and none was given");
    if (!passwordFits(given, key, cp))
        throw EDatabaseError(path + ": the password is not correct for this table");
    // A null book has already thrown above.
    book->remember(given);
}

}  // namespace torvek::paradox
