// TBlobBuffer and TBlobBuffers: a cursor's open BLOB values.
//
// A cursor works on a BLOB through a TBlobBuffer: the whole value in memory,
// opened from the record, read and changed there, and written back to its
// chain (blob_file.h) when the record is posted. TBlobBuffers is the
// cursor's container of them, handles 1..256.
//
// Record side of a BLOB field (null byte at the field's offset, then 8 bytes):
//
//   | offset | size | content                                                  |
//   |--------|------|----------------------------------------------------------|
//   | +0     | 1    | presence: 1 when the value is non-empty; empty is NULL   |
//   | +1     | 4    | first block of the chain, int32; 0 = no chain; while the |
//   |        |      | BLOB is open, in the cursor's record only: -handle       |
//   | +5     | 4    | BLOB stamp: equals the Stamp of the chain's first block  |
//
// Record prefix used here: bytes 1..4 hold the record's own physical number
// in memory, bytes 5..8 its RecordID; status byte 0 is 0 for an active
// record.
//
// The stamp is drawn from the table-wide counter in the data file header:
// every time a changed BLOB is written the counter advances (2147483647
// wraps to 1) and its new value becomes the stamp, so a chain proves that it
// still belongs to the record that points at it. A reader holding an
// outdated record sees the mismatch, re-reads the record once, and reports
// a change or deletion when that does not help.
//
// Chains belong to physical record slots: a deleted record's chains stay
// with its slot and the slot's next occupant takes them over, writing its
// values into them in place (TakeOverChains). A stored value that changes
// goes to a new chain and the old one is freed once the record is written
// (blob_file.h, crash safety). An absent value (presence byte 0) is empty
// and its chain, kept for the slot, is never read.
//
// Buffer states:
//   (none) --OpenBlob--> open(OpenCount 1) --OpenBlob again--> OpenCount+1
//   open --CloseBlob--> OpenCount-1 ... 0: freed, FirstBlock and Stamp back
//        into the record's field
//   open --WriteBlob/TruncateBlob (mode 2)--> Modified --SaveBlobs--> saved
//        (new Stamp, FirstBlock set, Modified cleared)
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/blob/blob_file.h"
#include "engine/core/record_prefix.h"

namespace gavrix {

inline constexpr std::int32_t kBlobHandleCapacity = 256;


enum class TBlobOpenMode : std::uint8_t { Read = 1, ReadWrite = 2, InternalCopy = 3 };

// What the buffers need to know about one BLOB field of the table.
struct TBlobField {
  std::int32_t FieldNo = 0;  // 1-based field number
  std::string Name;
  std::uint32_t Offset = 0;  // of the presence (null) byte within the record
  std::uint8_t Compression = 0;  // zlib level 0..9, 0 = none
};

// What the buffers need from their cursor and table (the table object
// implements it over its data and BLOB files).
class TBlobHost {
 public:
  virtual ~TBlobHost() = default;
  virtual std::string BlobTableName() const = 0;
  virtual TBlobFile& BlobFile() = 0;
  // The table's BLOB fields.
  virtual std::span<const TBlobField> BlobFields() const = 0;
  // The stored image of physical record record_no as the data file holds it
  // now (re-read, not an outdated copy); false when there is no such record.
  virtual bool ReadCurrentRecord(std::int64_t record_no, std::vector<std::uint8_t>& image) = 0;
  // Advances the table's BLOB stamp counter (2147483647 wraps to 1), stores
  // it in the data file header at once and answers the new stamp.
  virtual std::int32_t NextBlobStamp() = 0;
};

struct TBlobBuffer {
  std::int32_t Handle = 0;
  bool Modified = false;
  std::int32_t Stamp = 0;
  const TBlobField* FieldDesc = nullptr;
  std::int32_t FirstBlock = 0;
  std::int64_t RecordNo = 0;
  // Size is Data.size(). The old words of a full-text indexed MEMO come
  // from the stored value when the record is posted (read under the write
  // lock), not from a copy taken at open that another session may have
  // outdated meanwhile.
  std::vector<std::uint8_t> Data;
  TBlobOpenMode OpenMode = TBlobOpenMode::Read;
  std::int32_t OpenCount = 0;
  bool AutoFree = false;

  std::int64_t Size() const noexcept { return std::int64_t(Data.size()); }
};

// The plain value (decompressed when the field is compressed) that a stored
// record image holds for the field: its chain read with the image's stamp.
// An empty or NULL value is empty. A chain that does not carry the image's
// stamp is GAVRIX_MEMOCORRUPT: the image came from the data file, so the
// two disagree.
std::vector<std::uint8_t> ReadStoredBlobValue(TBlobHost& host, const TBlobField& field,
                                              std::span<const std::uint8_t> image);

class TBlobBuffers {
 public:
  explicit TBlobBuffers(TBlobHost& host) : host_(host) {}
  TBlobBuffers(const TBlobBuffers&) = delete;
  TBlobBuffers& operator=(const TBlobBuffers&) = delete;

  // Opens field field_no of the record in memory; answers the value's size.
  // The record's first-block field then holds -handle and its presence
  // byte tells whether the value is non-empty.
  std::int64_t OpenBlob(std::int32_t field_no, std::span<std::uint8_t> record, TBlobOpenMode mode,
                        bool auto_free = false);
  // Bytes copied: min(count, size - offset), 0 at or past the end.
  std::int64_t ReadBlob(std::int32_t field_no, std::span<const std::uint8_t> record, std::int64_t offset,
                        std::span<std::uint8_t> destination);
  // Mode 2 only; grows the value to offset + count when needed.
  void WriteBlob(std::int32_t field_no, std::span<std::uint8_t> record, std::int64_t offset,
                 std::span<const std::uint8_t> source);
  // Mode 2 only; a larger size grows the value with zero bytes.
  void TruncateBlob(std::int32_t field_no, std::span<std::uint8_t> record, std::int64_t new_size);
  void CloseBlob(std::int32_t field_no, std::span<std::uint8_t> record);

  // Posting: writes every modified buffer to its chain with a new stamp,
  // and puts each open BLOB's chain reference into the record image being
  // written (never a handle). Answers whether it wrote any value.
  bool SaveBlobs(std::span<std::uint8_t> record);
  // A new record in a reused slot takes over the chains of the slot's old
  // record (its image before the write): the first-block and stamp fields,
  // or the FirstBlock of the field's open buffer.
  void TakeOverChains(std::span<std::uint8_t> record, std::span<const std::uint8_t> old_record);
  // Releases the AutoFree buffers, or all; with a record, the fields of the
  // released buffers get their chain references back.
  void FreeBlobs(bool all, std::span<std::uint8_t> record = {});

  TBlobBuffer* Buffer(std::int32_t handle) const noexcept;
  std::int32_t OpenCount() const noexcept;

 private:
  [[noreturn]] void Raise(std::uint16_t code, const TBlobField* field = nullptr) const;
  const TBlobField& Field(std::int32_t field_no) const;
  // The open buffer the record's field names; 10030 when it names none.
  TBlobBuffer& Named(const TBlobField& field, std::span<const std::uint8_t> record) const;
  void ReadValue(TBlobBuffer& buffer, std::span<std::uint8_t> record);
  void ReplaceHandles(std::span<std::uint8_t> record) const;
  std::int32_t FreeHandle() const;

  // The slots up to the highest handle in use (handles are taken lowest
  // first, so a cursor's few open BLOBs keep this short).
  std::span<std::unique_ptr<TBlobBuffer>> InUse() { return std::span(buffers_).first(std::size_t(used_)); }
  std::span<const std::unique_ptr<TBlobBuffer>> InUse() const { return std::span(buffers_).first(std::size_t(used_)); }
  void Release(std::unique_ptr<TBlobBuffer>& slot) noexcept;

  TBlobHost& host_;
  std::array<std::unique_ptr<TBlobBuffer>, kBlobHandleCapacity> buffers_;
  std::int32_t used_ = 0;
};

}  // namespace gavrix
