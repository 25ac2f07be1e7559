/*
 * Implements a cursor's open BLOB values. OpenBlob reads a field's chain through ReadValue into a
 * TBlobBuffer held in one of 256 slots, then replaces the record's first-block field with -handle.
 * ReadBlob, WriteBlob and TruncateBlob find that buffer again through Named. SaveBlobs writes
 * modified buffers to their chains with fresh stamps. SaveBlobs, CloseBlob and FreeBlobs all put
 * chain references back into the record. used_ limits every slot scan, and Release lowers it as
 * trailing slots empty.
 */
#include "engine/blob/blob_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"

namespace gavrix {
namespace {

// The largest value a buffer may hold, 2147483647 bytes; it is also the limit handed to
// Decompress.
constexpr std::int64_t kMaxBlobSize = std::numeric_limits<std::int32_t>::max();

// Little-endian read: bytes 01 00 00 00 give 1 and FF FF FF FF give -1, so a stored -handle reads
// back negative.
std::int32_t Get32(const std::uint8_t* p) {
  return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24);
}
void Put32(std::uint8_t* p, std::int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(std::uint32_t(v) >> (8 * i));
}

// The three parts of a BLOB field in a record.
struct TFieldRef {
  std::uint8_t* at;
  std::int32_t First() const { return Get32(at + 1); }
  std::int32_t Stamp() const { return Get32(at + 5); }
  // Writes the presence byte and both references in one step. It is used both to install -handle
  // and to restore FirstBlock and Stamp.
  void Set(std::int32_t first, std::int32_t stamp, bool present) const {
    at[0] = present ? 1 : 0;
    Put32(at + 1, first);
    Put32(at + 5, stamp);
  }
};

// Decompresses only when the field has a compression level and the stored bytes are non-empty;
// otherwise the stored bytes are moved out unchanged.
std::vector<std::uint8_t> PlainValue(const TBlobField& field, std::vector<std::uint8_t>&& stored) {
  if (field.Compression != 0 && !stored.empty()) return Engine().Decompress(stored, kMaxBlobSize);
  return std::move(stored);
}

}  // namespace

std::vector<std::uint8_t> ReadStoredBlobValue(TBlobHost& host, const TBlobField& field,
                                              std::span<const std::uint8_t> image) {
  std::vector<std::uint8_t> stored;
  // A record too short for the 9-byte field, or one with presence byte 0, yields an empty value
  // without the chain being read.
  if (image.size() < field.Offset + 9 || image[field.Offset] == 0) return stored;
  const std::int32_t first = Get32(image.data() + field.Offset + 1);
  const std::int32_t stamp = Get32(image.data() + field.Offset + 5);
  // Up to three reads are made while ReadBlobChain answers Restart. A StampMismatch, or a third
  // Restart, ends in GAVRIX_MEMOCORRUPT.
  TChainRead read = TChainRead::Restart;
  // Restart: another process changed the table and the caches were dropped.
  for (int attempt = 0; attempt < 3 && read == TChainRead::Restart; ++attempt)
    read = ReadBlobChain(host.BlobFile(), first, stamp, stored);
  if (read != TChainRead::Ok)
    Engine().RaiseError(TErrorInfo{
        .ErrorCode = GAVRIX_MEMOCORRUPT, .ErrorTableName = host.BlobTableName(), .ErrorFieldName = field.Name});
  return PlainValue(field, std::move(stored));
}

void TBlobBuffers::Raise(std::uint16_t code, const TBlobField* field) const {
  TErrorInfo info{.ErrorCode = code, .ErrorTableName = host_.BlobTableName()};
  if (field) info.ErrorFieldName = field->Name;
  Engine().RaiseError(std::move(info));
}

// A linear search of the host's BLOB fields by number. An unknown number raises GAVRIX_NOTABLOB
// with the number as the field name.
const TBlobField& TBlobBuffers::Field(std::int32_t field_no) const {
  for (const TBlobField& f : host_.BlobFields())
    if (f.FieldNo == field_no) return f;
  Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_NOTABLOB,
                                 .ErrorTableName = host_.BlobTableName(),
                                 .ErrorFieldName = std::to_string(field_no)});
}

TBlobBuffer* TBlobBuffers::Buffer(std::int32_t handle) const noexcept {
  // Handles are 1-based, so handle h lives in buffers_[h-1]. Zero, negative or above 256 answers
  // null.
  return handle >= 1 && handle <= kBlobHandleCapacity ? buffers_[std::size_t(handle - 1)].get() : nullptr;
}

std::int32_t TBlobBuffers::OpenCount() const noexcept {
  return std::int32_t(std::count_if(buffers_.begin(), buffers_.end(), [](auto& b) { return b != nullptr; }));
}

// After the slot is freed, used_ drops past every empty trailing slot. With handles 1 and 3 open,
// releasing 3 leaves used_ at 1.
void TBlobBuffers::Release(std::unique_ptr<TBlobBuffer>& slot) noexcept {
  slot.reset();
  while (used_ > 0 && !buffers_[std::size_t(used_ - 1)]) --used_;
}

// The lowest free handle is taken first, which keeps used_ small. When all 256 slots are taken,
// EDatabaseError is thrown.
std::int32_t TBlobBuffers::FreeHandle() const {
  for (std::int32_t h = 1; h <= kBlobHandleCapacity; ++h)
    if (!buffers_[std::size_t(h - 1)]) return h;
  throw EDatabaseError("Handle objects container capacity (" + std::to_string(kBlobHandleCapacity) +
                       ") exceeded");
}

// The field must hold a negative first block, -handle, naming a buffer opened for this same field;
// anything else raises GAVRIX_INVALIDBLOBHANDLE.
TBlobBuffer& TBlobBuffers::Named(const TBlobField& field, std::span<const std::uint8_t> record) const {
  if (record.size() < field.Offset + 9) Raise(GAVRIX_INVALIDBLOBHANDLE, &field);
  const std::int64_t first = Get32(record.data() + field.Offset + 1);
  TBlobBuffer* buffer = first < 0 ? Buffer(std::int32_t(-first)) : nullptr;
  if (!buffer || buffer->FieldDesc != &field) Raise(GAVRIX_INVALIDBLOBHANDLE, &field);
  return *buffer;
}

void TBlobBuffers::ReadValue(TBlobBuffer& buffer, std::span<std::uint8_t> record) {
  const TBlobField& field = *buffer.FieldDesc;
  // An absent value is empty; its chain (kept for the slot's later values)
  // may hold anything and is not read.
  if (record[field.Offset] == 0) {
    buffer.Data.clear();
    return;
  }
  TBlobFile& file = host_.BlobFile();
  std::vector<std::uint8_t> stored;
  // The first try uses the FirstBlock and Stamp taken from the cursor's record at open.
  if (ReadBlobChain(file, buffer.FirstBlock, buffer.Stamp, stored) != TChainRead::Ok) {
    // Our record is outdated or another session replaced the chain: take
    // the record's current reference, once.
    std::vector<std::uint8_t> image;
    // Recovery is accepted only when the re-read image is long enough, active (status 0) and
    // carries the same RecordID as the cursor's record. Otherwise the record was deleted or its
    // slot reused, and GAVRIX_KEYORRECDELETED is raised.
    if (!host_.ReadCurrentRecord(buffer.RecordNo, image) || image.size() < field.Offset + 9 ||
        image.size() < kRecordIDOffset + 4 || image[kRecordStatusOffset] != 0 ||
        Get32(image.data() + kRecordIDOffset) != Get32(record.data() + kRecordIDOffset))
      Raise(GAVRIX_KEYORRECDELETED);
    const TFieldRef current{image.data() + field.Offset};
    buffer.FirstBlock = current.First();
    buffer.Stamp = current.Stamp();
    // The cursor's record takes over the current reference and presence byte, so its field agrees
    // with the chain just adopted.
    TFieldRef{record.data() + field.Offset}.Set(buffer.FirstBlock, buffer.Stamp, current.at[0] != 0);
    // A second failure is not retried.
    if (ReadBlobChain(file, buffer.FirstBlock, buffer.Stamp, stored) != TChainRead::Ok) Raise(GAVRIX_MEMOCORRUPT);
  }
  buffer.Data = PlainValue(field, std::move(stored));
}

std::int64_t TBlobBuffers::OpenBlob(std::int32_t field_no, std::span<std::uint8_t> record, TBlobOpenMode mode,
                                    bool auto_free) {
  const TBlobField& field = Field(field_no);
  // The record must hold the field and also the RecordID bytes that ReadValue's recovery compares.
  if (record.size() < field.Offset + 9 || record.size() < kRecordIDOffset + 4) Raise(GAVRIX_INVALIDBLOBOFFSET);
  const TFieldRef ref{record.data() + field.Offset};
  const std::int64_t first = ref.First();
  // A negative first block means this record's field is already open, so the existing buffer is
  // shared rather than a second one created.
  if (first < 0) {
    TBlobBuffer* open = Buffer(std::int32_t(-first));
    if (!open || open->FieldDesc != &field) Raise(GAVRIX_INVALIDBLOBOFFSET);
    // Reopening an AutoFree buffer for writing without auto_free turns it into a kept buffer
    // without raising OpenCount. Every other reopen raises OpenCount and needs a matching
    // CloseBlob.
    if (open->AutoFree && mode == TBlobOpenMode::ReadWrite && !auto_free) open->AutoFree = false;
    else ++open->OpenCount;
    // A caller that opens for writing must be able to write.
    if (mode == TBlobOpenMode::ReadWrite && open->OpenMode == TBlobOpenMode::Read)
      open->OpenMode = TBlobOpenMode::ReadWrite;
    // Answers the in-memory size, which can differ from the stored one after writes.
    return open->Size();
  }

  const std::int32_t handle = FreeHandle();
  auto buffer = std::make_unique<TBlobBuffer>();
  buffer->Handle = handle;
  buffer->FieldDesc = &field;
  buffer->FirstBlock = std::int32_t(first);
  buffer->Stamp = ref.Stamp();
  // The record number comes from the in-memory prefix, bytes 1..4. SaveBlobs uses it to require
  // that all written buffers belong to one record.
  buffer->RecordNo = Get32(record.data() + kRecordNumberOffset);
  buffer->OpenMode = mode;
  buffer->OpenCount = 1;
  buffer->AutoFree = auto_free;
  // The value is read before the field is overwritten, because ReadValue checks the presence byte
  // and may refresh FirstBlock and Stamp from the current record.
  ReadValue(*buffer, record);
  const std::int64_t size = buffer->Size();
  // Installs -handle. Presence follows the loaded value, so a chain whose head records size 0
  // gives presence 0.
  ref.Set(-handle, buffer->Stamp, size > 0);
  buffers_[std::size_t(handle - 1)] = std::move(buffer);
  used_ = std::max(used_, handle);
  return size;
}

std::int64_t TBlobBuffers::ReadBlob(std::int32_t field_no, std::span<const std::uint8_t> record,
                                    std::int64_t offset, std::span<std::uint8_t> destination) {
  const TBlobBuffer& buffer = Named(Field(field_no), record);
  // A negative or past-end offset reads nothing. For example, size 10, offset 7 and an 8-byte
  // destination copies 3 bytes.
  if (offset < 0 || offset >= buffer.Size()) return 0;
  const std::int64_t n = std::min<std::int64_t>(std::int64_t(destination.size()), buffer.Size() - offset);
  std::memcpy(destination.data(), buffer.Data.data() + offset, std::size_t(n));
  return n;
}

void TBlobBuffers::WriteBlob(std::int32_t field_no, std::span<std::uint8_t> record, std::int64_t offset,
                             std::span<const std::uint8_t> source) {
  const TBlobField& field = Field(field_no);
  TBlobBuffer& buffer = Named(field, record);
  // A buffer not opened for ReadWrite ignores the write without an error.
  if (buffer.OpenMode != TBlobOpenMode::ReadWrite) return;
  if (offset < 0) Raise(GAVRIX_INVALIDBLOBOFFSET);
  // Writing 10 bytes at offset 20 into a 12-byte value ends at 30. The value grows to 30, and
  // bytes 12..19 become zero.
  const std::int64_t end = offset + std::int64_t(source.size());
  if (end > kMaxBlobSize) Raise(GAVRIX_INVALIDBLOBLEN, &field);
  if (end > buffer.Size()) buffer.Data.resize(std::size_t(end));
  if (!source.empty()) std::memcpy(buffer.Data.data() + offset, source.data(), source.size());
  buffer.Modified = true;
  // Presence follows the new size at once, so the record shows NULL or not before posting.
  record[field.Offset] = buffer.Size() > 0 ? 1 : 0;
}

void TBlobBuffers::TruncateBlob(std::int32_t field_no, std::span<std::uint8_t> record, std::int64_t new_size) {
  const TBlobField& field = Field(field_no);
  TBlobBuffer& buffer = Named(field, record);
  if (buffer.OpenMode != TBlobOpenMode::ReadWrite) return;
  if (new_size < 0 || new_size > kMaxBlobSize) Raise(GAVRIX_INVALIDBLOBLEN, &field);
  buffer.Data.resize(std::size_t(new_size));
  buffer.Modified = true;
  record[field.Offset] = new_size > 0 ? 1 : 0;
}

void TBlobBuffers::CloseBlob(std::int32_t field_no, std::span<std::uint8_t> record) {
  const TBlobField& field = Field(field_no);
  TBlobBuffer& buffer = Named(field, record);
  // Only the close that brings OpenCount to 0 releases the buffer; earlier closes just count down.
  if (--buffer.OpenCount > 0) return;
  // Puts back the chain reference, not the in-memory value, so changes not yet saved by SaveBlobs
  // go with the buffer.
  TFieldRef{record.data() + field.Offset}.Set(buffer.FirstBlock, buffer.Stamp, buffer.Size() > 0);
  Release(buffers_[std::size_t(buffer.Handle - 1)]);
}

bool TBlobBuffers::SaveBlobs(std::span<std::uint8_t> record) {
  // InternalCopy buffers are never written back, even when modified.
  auto written = [](const TBlobBuffer& b) { return b.Modified && b.OpenMode != TBlobOpenMode::InternalCopy; };
  const TBlobBuffer* owner = nullptr;
  // The first pass only checks: every buffer to be written must share one RecordNo, else
  // GAVRIX_MEMOCORRUPT is raised before any chain is touched.
  for (auto& b : InUse()) {
    if (!b || !written(*b)) continue;
    if (owner && owner->RecordNo != b->RecordNo) Raise(GAVRIX_MEMOCORRUPT);
    owner = b.get();
  }
  // With nothing to write, handles are still swapped for chain references so the image carries no
  // -handle.
  if (!owner) {
    ReplaceHandles(record);
    return false;
  }
  TBlobFile& file = host_.BlobFile();
  // The record number is taken from the image being posted, or 0 when the image is too short. Only
  // a positive number replaces the buffers' RecordNo.
  const std::int64_t record_no =
      record.size() >= kRecordNumberOffset + 4 ? Get32(record.data() + kRecordNumberOffset) : 0;
  for (auto& b : InUse()) {
    if (!b || !written(*b)) continue;
    // Each written value gets its own fresh stamp from the table counter.
    const std::int32_t stamp = host_.NextBlobStamp();
    // An empty value keeps its chain; only the head gets the new stamp and size 0.
    if (b->Data.empty()) {
      EmptyBlobChain(file, b->FirstBlock, stamp);
    } else if (b->FieldDesc->Compression != 0) {
      std::vector<std::uint8_t> packed = Engine().Compress(b->Data, b->FieldDesc->Compression);
      WriteBlobChain(file, b->FirstBlock, stamp, packed);
    } else {
      WriteBlobChain(file, b->FirstBlock, stamp, b->Data);
    }
    b->Stamp = stamp;
    b->Modified = false;
    if (record_no > 0) b->RecordNo = record_no;
  }
  ReplaceHandles(record);
  return true;
}

void TBlobBuffers::ReplaceHandles(std::span<std::uint8_t> record) const {
  // The record goes to disk with chain references, never handles.
  for (auto& b : InUse()) {
    if (!b || record.size() < b->FieldDesc->Offset + 9) continue;
    const TFieldRef ref{record.data() + b->FieldDesc->Offset};
    // Only a field that still holds this buffer's -handle is rewritten; plain references are left
    // as they are.
    if (ref.First() == -b->Handle) ref.Set(b->FirstBlock, b->Stamp, b->Size() > 0);
  }
}

void TBlobBuffers::TakeOverChains(std::span<std::uint8_t> record, std::span<const std::uint8_t> old_record) {
  for (const TBlobField& f : host_.BlobFields()) {
    if (record.size() < f.Offset + 9 || old_record.size() < f.Offset + 9) continue;
    const std::int32_t old_first = Get32(old_record.data() + f.Offset + 1);
    const std::int32_t old_stamp = Get32(old_record.data() + f.Offset + 5);
    const TFieldRef ref{record.data() + f.Offset};
    // An open field adopts the old chain in its buffer. The record keeps -handle until SaveBlobs
    // or ReplaceHandles replace it.
    if (ref.First() < 0) {
      if (TBlobBuffer* b = Buffer(-ref.First())) {
        // The value now has to be written into the slot's chain.
        if (b->FirstBlock != old_first && b->Size() > 0) b->Modified = true;
        // For example, old chain 7, a buffer with FirstBlock 12 and 40 bytes gets marked Modified.
        // Its next SaveBlobs then writes the 40 bytes into chain 7.
        b->FirstBlock = old_first;
        b->Stamp = old_stamp;
      }
    } else {
      // A closed field gets the old chain with presence 0, so the new record starts NULL while
      // keeping the slot's chain for later values.
      ref.Set(old_first, old_stamp, false);
    }
  }
}

void TBlobBuffers::FreeBlobs(bool all, std::span<std::uint8_t> record) {
  for (auto& b : InUse()) {
    // all releases every buffer whatever its OpenCount; otherwise only AutoFree buffers are
    // released.
    if (!b || !(all || b->AutoFree)) continue;
    if (record.size() >= b->FieldDesc->Offset + 9) {
      const TFieldRef ref{record.data() + b->FieldDesc->Offset};
      // As in CloseBlob, unsaved changes are dropped. The field gets its chain reference back only
      // where it still holds this handle.
      if (ref.First() == -b->Handle) ref.Set(b->FirstBlock, b->Stamp, b->Size() > 0);
    }
    // Release may lower used_ during the loop; the span was taken before the loop, so the
    // remaining slots are still visited and skipped as empty.
    Release(b);
  }
}

}  // namespace gavrix
