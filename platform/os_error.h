// Operating-system error classification.
//
// The engine reports failed file operations with its own codes, chosen by the
// kind of failure rather than by the raw errno value. This is the one place
// that knows errno values; everything above it sees engine codes only.
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace gavrix::platform {

// Engine codes of the OS failure kinds (the engine's error table names them
// GAVRIX_OSENOENT ... GAVRIX_OSUNKNOWN).
inline constexpr std::uint16_t kOsCodeNotFound = 11010;
inline constexpr std::uint16_t kOsCodeTooManyFiles = 11012;
inline constexpr std::uint16_t kOsCodeAccessDenied = 11013;
inline constexpr std::uint16_t kOsCodeBadHandle = 11014;
inline constexpr std::uint16_t kOsCodeNoMemory = 11016;
inline constexpr std::uint16_t kOsCodeNoDevice = 11023;
inline constexpr std::uint16_t kOsCodeNotSameDevice = 11025;
inline constexpr std::uint16_t kOsCodeUnknown = 11047;

// Maps an errno value to the engine code of its kind:
//   ENOENT, ENOTDIR -> 11010     EMFILE, ENFILE -> 11012
//   EACCES, EPERM, EEXIST, EBUSY, ETXTBSY, EROFS, EWOULDBLOCK(share) -> 11013
//   EBADF -> 11014   ENOMEM -> 11016   ENODEV, ENXIO -> 11023   EXDEV -> 11025
//   anything else -> 11047
std::uint16_t EngineCodeOfErrno(int err) noexcept;

// strerror text for an errno value, thread-safe.
std::string ErrnoText(int err);

}  // namespace gavrix::platform
