#pragma once
// The one exception type of the storage layers. Its message is UTF-8 and is what the user
// sees; the kind says what went wrong, and the file and offset where, when known. The
// cursor layer adds the cursor's name and shows the message as it is.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace torvek::io {

enum class ErrorKind {
    Corrupt,       // a file breaks its format
    IO,            // the system could not read, write or open a file
    NotSupported,  // the file is sound, but this program cannot do that with it
    Busy,          // someone else holds or changed the files
    Refused,       // the request itself cannot be carried out (a value that does not fit)
};

class Error : public std::runtime_error {
  public:
    explicit Error(ErrorKind kind, const std::string& message, std::string file = {},
                   int64_t offset = -1)
        : std::runtime_error(message), kind_(kind), file_(std::move(file)), offset_(offset) {}

    ErrorKind kind() const { return kind_; }
    const std::string& file() const { return file_; }
    int64_t offset() const { return offset_; }  // -1 when not known

  private:
    ErrorKind kind_;
    std::string file_;
    int64_t offset_;
};

}  // namespace torvek::io

namespace torvek {

// A file that breaks its format. The message names the file and what is wrong.
class CorruptTable : public io::Error {
  public:
    explicit CorruptTable(const std::string& message, std::string file = {}, int64_t offset = -1)
        : io::Error(io::ErrorKind::Corrupt, message, std::move(file), offset) {}
};

}  // namespace torvek
