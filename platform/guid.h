// Identifiers from the operating system: random version-4 GUIDs in their
// 38-character braced text form, the computer name, process and thread ids.
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace gavrix::platform {

inline constexpr std::size_t kGuidTextLength = 38;  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}

// A new random (version 4, RFC 4122 variant) GUID, upper-case hex digits.
std::string NewGuidText();
std::string ComputerName();
std::uint32_t ProcessId() noexcept;
std::uint32_t ThreadId() noexcept;

}  // namespace gavrix::platform
