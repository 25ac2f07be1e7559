// Path names of the components and of the file system.
//
// The components keep "\" as the separator of every path they store
// (DatabaseName, TableName, Directory, RemoteDatabase): a "/" a caller gives
// is stored as "\", so "/data/orders" is kept as "\data\orders".
//
// The engine on Linux opens FileSystemPath(stored): every "\" becomes "/",
// the path is normalized lexically (repeated separators and "." segments
// folded, ".." resolved against the names before it) and loses a trailing
// separator except for the root. So "/data/x", "\data\x\" and "/data//x/"
// all open one engine directory. A consequence, and a deliberate one: a
// Linux directory name that itself contains "\" cannot be reached through
// the components.
#pragma once

#include <string>
#include <string_view>

namespace gavrix {

// "/" -> "\".
std::string StoredPath(std::string_view path);
// "\" -> "/", normalized as above; "" stays "".
std::string FileSystemPath(std::string_view stored);
// Whether a stored name is a path rather than a plain name: it contains ":"
// or "\", or its first "." is followed by "\".
bool IsPathName(std::string_view stored) noexcept;

}  // namespace gavrix
