#pragma once
// The engine's errors above the file layer. Messages are UTF-8 and are what the user sees.
#include <exception>
#include <string>

#include "engine/io/Error.h"

// What the engine will not do (a value that does not fit, a change an index forbids), and
// every failure the cursor passes on with its name before the message. A failure below
// keeps its kind, file and offset when the cursor passes it on.
class EDatabaseError : public torvek::io::Error {
  public:
    explicit EDatabaseError(const std::string& message,
                            torvek::io::ErrorKind kind = torvek::io::ErrorKind::Refused)
        : Error(kind, message) {}
    EDatabaseError(const std::string& message, const torvek::io::Error& cause)
        : Error(cause.kind(), message, cause.file(), cause.offset()) {}
};

// A silent veto: an event handler raises it to stop an operation; nothing is shown.
class EAbort : public std::exception {
  public:
    const char* what() const noexcept override { return "Operation aborted"; }
};
