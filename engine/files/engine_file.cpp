/*
 * Wraps one registry-shared TBaseFile in a per-table handle. Open and CreateFile get the base
 * object and a handle from the registry, the I/O calls forward to that object with the handle, and
 * negative results or short transfers become raised engine errors. Open, Close and CreateFile keep
 * open_, base_ and handle_ in step. Read, Write, Seek and the positioned calls raise on a closed
 * file, while Flush and LockRange quietly do nothing.
 */
#include "engine/files/engine_file.h"

#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"

namespace gavrix {
namespace {

// A failed read, write or flush (9217, 9218): the error also names the file
// (its message field), and carries the system's reason when an OS call
// failed (os_failure); otherwise (a short read) any OS code recorded
// earlier and not about this failure is dropped (RecordOSError(0)).
[[noreturn]] void RaiseIO(const TEngineFile& file, std::uint16_t code, bool os_failure) {
  if (!os_failure) Engine().RecordOSError(0);
  Engine().RaiseError(
      TErrorInfo{.ErrorCode = code, .ErrorTableName = file.GetFileName(), .ErrorMessage = file.FileName()});
}

}  // namespace

TEngineFile::TEngineFile(std::string file_name, bool in_memory, TFileRegistry& registry)
    : registry_(registry), in_memory_(in_memory), file_name_(std::move(file_name)) {}

TEngineFile::~TEngineFile() {
  // The registry's result is ignored here, so destruction never raises.
  if (open_) registry_.CloseSharedFile(base_, in_memory_, handle_);
}

void TEngineFile::Raise(std::uint16_t code) const {
  Engine().RaiseError(TErrorInfo{.ErrorCode = code, .ErrorTableName = GetFileName()});
}

std::int64_t TEngineFile::Check(std::int64_t result) const {
  // The registry and base file report failure as a negated code; the registry's not-found result,
  // -GAVRIX_OSENOENT, raises GAVRIX_OSENOENT.
  if (result < 0) Raise(std::uint16_t(-result));
  return result;
}

void TEngineFile::Open() {
  if (open_) return;
  // Without this check the registry would build and open a fresh object for an unregistered disk
  // name, and its Open would decide the error.
  if (!registry_.SharedFileExists(file_name_, in_memory_)) Raise(GAVRIX_OSENOENT);
  TFileFlags flags = flags_;
  // The two read-only outputs are cleared so that only the registry's answer comes back; just
  // those two fields are copied into flags_, leaving the requested flags as they were.
  flags.OpenedReadOnly = flags.ReadOnlyAttribute = false;
  std::int64_t handle = Check(registry_.OpenSharedFile(file_name_, in_memory_, flags, &base_));
  flags_.OpenedReadOnly = flags.OpenedReadOnly;
  flags_.ReadOnlyAttribute = flags.ReadOnlyAttribute;
  handle_ = std::int32_t(handle);
  open_ = true;
}

void TEngineFile::Close() {
  if (!open_) return;
  // open_ and the pointers are reset before the result is checked, so a failed close still leaves
  // this object closed and a second Close does nothing.
  open_ = false;
  std::int64_t rc = registry_.CloseSharedFile(base_, in_memory_, handle_);
  base_ = nullptr;
  handle_ = 0;
  Check(rc);
}

void TEngineFile::CreateFile() {
  // The registry refuses to create a file that has any open handle, so this object's own handle
  // goes first.
  if (open_) Close();
  std::int64_t handle = Check(registry_.CreateSharedFile(file_name_, in_memory_, flags_, &base_));
  flags_.OpenedReadOnly = flags_.ReadOnlyAttribute = false;
  // Matches the registry, which always creates with Exclusive set.
  flags_.Exclusive = true;
  handle_ = std::int32_t(handle);
  open_ = true;
}

void TEngineFile::Delete() { Check(registry_.DeleteSharedFile(file_name_, in_memory_)); }

void TEngineFile::Rename(const std::string& new_name) {
  Check(registry_.RenameSharedFile(file_name_, in_memory_, new_name));
  // The name changes only after Check passed; a failed rename keeps the old name.
  file_name_ = new_name;
}

std::int64_t TEngineFile::Read(void* buffer, std::int64_t count, bool allow_short) {
  if (!open_) Raise(GAVRIX_READERR);
  std::int64_t n = base_->Read(handle_, buffer, count);
  // A negative n carries the OS reason; a short count without allow_short raises the same code
  // without it.
  if (n < 0 || (n < count && !allow_short)) RaiseIO(*this, GAVRIX_READERR, n < 0);
  return n;
}

std::string TEngineFile::ReadString() {
  std::uint8_t length = 0;
  Read(&length, 1);
  std::string text(length, '\0');
  // A zero length byte gives an empty string with no second read.
  if (length) Read(text.data(), length);
  return text;
}

void TEngineFile::Write(const void* buffer, std::int64_t count) {
  if (!open_) Raise(GAVRIX_WRITEERR);
  if (count == 0) return;  // a zero-count write would truncate: use Truncate
  std::int64_t n = base_->Write(handle_, buffer, count);
  // A partial write also raises, with an OS reason only when the base call returned negative.
  if (n != count) RaiseIO(*this, GAVRIX_WRITEERR, n < 0);
}

void TEngineFile::Flush() {
  if (!open_) return;
  if (base_->Flush() < 0) RaiseIO(*this, GAVRIX_WRITEERR, true);
}

std::int64_t TEngineFile::Seek(TSeekOrigin origin, std::int64_t offset) {
  if (!open_) Raise(GAVRIX_OSEBADF);
  return Check(base_->Seek(handle_, origin, offset));
}

std::int64_t TEngineFile::GetFileSize() {
  if (!open_) Raise(GAVRIX_OSEBADF);
  // The lock is recursive, so the nested Seek calls and a caller already holding it proceed, and
  // no other user moves the position between the three seeks.
  TIOLock lock(*this);
  std::int64_t saved = Seek(TSeekOrigin::FromCurrent, 0);
  std::int64_t size = Seek(TSeekOrigin::FromEnd, 0);
  Seek(TSeekOrigin::FromStart, saved);
  return size;
}

void TEngineFile::WriteString(std::string_view text) {
  std::uint8_t buffer[256];
  // 300 characters write a length byte of 255 and the first 255 characters, 256 bytes in all;
  // empty text writes the single byte 0.
  std::size_t length = std::min<std::size_t>(text.size(), 255);
  buffer[0] = std::uint8_t(length);
  std::copy_n(text.data(), length, reinterpret_cast<char*>(buffer + 1));
  Write(buffer, std::int64_t(length + 1));
}

bool TEngineFile::LockRange(bool lock, std::int64_t length, std::int64_t offset) {
  if (!open_) return false;
  return lock ? base_->LockRange(length, offset) : base_->UnlockRange(length, offset);
}

bool TEngineFile::Exists() const { return registry_.SharedFileExists(file_name_, in_memory_); }

std::int64_t TEngineFile::ReadAt(std::int64_t offset, void* buffer, std::int64_t count, bool allow_short) {
  if (!open_) Raise(GAVRIX_READERR);
  TIOLock lock(*this);
  // The lock spans Seek and Read, so another thread on the same base file cannot reposition
  // between them.
  Seek(TSeekOrigin::FromStart, offset);
  return Read(buffer, count, allow_short);
}

void TEngineFile::WriteAt(std::int64_t offset, const void* buffer, std::int64_t count) {
  if (!open_) Raise(GAVRIX_WRITEERR);
  TIOLock lock(*this);
  Seek(TSeekOrigin::FromStart, offset);
  Write(buffer, count);
}

void TEngineFile::Truncate(std::int64_t offset) {
  if (!open_) Raise(GAVRIX_WRITEERR);
  TIOLock lock(*this);
  Seek(TSeekOrigin::FromStart, offset);
  // Goes to the base file directly because TEngineFile::Write returns early on a zero count.
  if (base_->Write(handle_, nullptr, 0) < 0) RaiseIO(*this, GAVRIX_WRITEERR, true);
}

}  // namespace gavrix
