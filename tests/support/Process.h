#pragma once
// Running a command line through the system's shell and reading what it prints, for the
// tests that drive the command-line programs: sh on POSIX systems, cmd.exe on Windows.
#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace testsupport {

#ifdef _WIN32
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif

// One argument of a command line, quoted for the shell.
inline std::string shellQuote(const std::string& s) {
#ifdef _WIN32
    // Program arguments as the C runtime splits them: backslashes are doubled only before
    // a quote.
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : s) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    return out + "\"";
#else
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
#endif
}

// Runs `command` (UTF-8) and returns what it wrote on standard output; its exit status goes
// to `status` when given (-1 when it did not exit normally).
inline std::string runCommand(const std::string& command, int* status = nullptr) {
#ifdef _WIN32
    // cmd.exe /c strips the outer quotes of a line that has several quoted parts: one more
    // pair keeps the command as written.
    const std::string line = "\"" + command + "\"";
    std::wstring wide(static_cast<size_t>(::MultiByteToWideChar(
                          CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0)),
                      L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(),
                          static_cast<int>(wide.size()));
    FILE* p = ::_wpopen(wide.c_str(), L"rb");
#else
    FILE* p = ::popen(command.c_str(), "r");
#endif
    if (!p) throw std::runtime_error("cannot run " + command);
    std::string out;
    std::array<char, 65536> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
#ifdef _WIN32
    const int rc = ::_pclose(p);
    if (status) *status = rc;
#else
    const int rc = ::pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
    return out;
}

}  // namespace testsupport
