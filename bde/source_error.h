// The error the source layer raises: it stands for the BDE's error and
// carries a message that names the file and the problem, e.g.
//   Table '/data/cust.dbf': header is 20 bytes long, 32 needed
// The transfer shows the message as it is and does not interpret the kind.
#pragma once

#include <string>
#include <string_view>

#include "engine/core/errors.h"

namespace gavrix::bde {

enum class TSourceErrorKind : std::uint8_t {
  seNotFound,       // alias, directory, table or companion file missing
  seAccess,         // the operating system refused to open or read a file
  seCorrupt,        // a file's contents contradict its own format
  seUnsupported,    // a valid file of a kind or version the layer does not read
  seInvalidHandle,  // a cursor call on a closed table or out of range
  seUsage,          // a setting that cannot be used (unknown code page, table open)
  seChanged,        // another program wrote the table while it was read
};

class ESourceError : public EDatabaseError {
 public:
  ESourceError(TSourceErrorKind kind, const std::string& message) : EDatabaseError(message), kind_(kind) {}
  TSourceErrorKind Kind() const noexcept { return kind_; }

 private:
  TSourceErrorKind kind_;
};

// Raises "Table '<file>': <problem>" (or just the problem when file is empty).
[[noreturn]] void RaiseSourceError(TSourceErrorKind kind, std::string_view file, std::string_view problem);

}  // namespace gavrix::bde
