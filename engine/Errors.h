#pragma once
// Exceptions the cursor layer raises. Messages are UTF-8 and are what the user sees.
#include <stdexcept>
#include <string>

class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A silent veto: an event handler raises it to stop an operation; nothing is shown.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

namespace torvek {
// Raised by the format readers for a file that breaks its format. The message names the
// file and what is wrong.
class CorruptTable : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};
}  // namespace torvek
