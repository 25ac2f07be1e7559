#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace gavrix::platform {

std::uint16_t EngineCodeOfErrno(int err) noexcept {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kOsCodeNotFound;
    case EMFILE:
    case ENFILE:
      return kOsCodeTooManyFiles;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EBUSY:
    case ETXTBSY:
    case EROFS:
    case EAGAIN:  // a share-mode lock held by another process
      return kOsCodeAccessDenied;
    case EBADF:
      return kOsCodeBadHandle;
    case ENOMEM:
      return kOsCodeNoMemory;
    case ENODEV:
    case ENXIO:
      return kOsCodeNoDevice;
    case EXDEV:
      return kOsCodeNotSameDevice;
    default:
      return kOsCodeUnknown;
  }
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text ? std::string(text) : std::string("errno ") + std::to_string(err);
}

}  // namespace gavrix::platform
