// TDataFile: the data file of a table (extension ".dat" by default).
//
// File layout (all integers little-endian):
//   0 .. 511                 header (TDataHeader)
//   512 .. 512 + 768F - 1    F field descriptors (TFieldDescriptor), in
//                            field-number order
//   512 + 768F + (n - 1)R    record n (1-based physical number), R bytes
//
// Header (512 bytes):
// | Off | Size | Type        | Meaning                                              |
// |-----|------|-------------|------------------------------------------------------|
// | 0   | 4    | uint32      | change counter, +1 per header write or mark          |
// | 4   | 4    |             | reserved, 0                                          |
// | 8   | 1    | uint8       | format version, 6                                    |
// | 9   | 16   | bytes       | MD5 digest of the engine signature                   |
// | 25  | 4    | int32       | deleted-record chain head (0 = empty)                |
// | 29  | 4    | int32       | next physical record number (records + 1)            |
// | 33  | 4    | int32       | last record ID issued                                |
// | 37  | 4    | int32       | last auto-increment value                            |
// | 41  | 4    | int32       | active (not deleted) record count                    |
// | 45  | 2    | uint16      | record size R (multiple of 8, at most 65534)         |
// | 47  | 2    | uint16      | field count F (1 .. 1024)                            |
// | 49  | 2    | uint16      | BLOB field count (at most 256)                       |
// | 51  | 4    | uint32      | BLOB file block size                                 |
// | 55  | 4    | int32       | last BLOB stamp issued                               |
// | 59  | 4    | uint32      | index file page size                                 |
// | 63  | 8    | float64     | last header write: local days since 1899-12-30       |
// |     |      |             | (fraction = time of day) minus 693594.0; not read    |
// | 71  | 101  | ShortString | table description (100)                              |
// | 172 | 1    | uint8       | 1 = encrypted                                        |
// | 173 | 16   | bytes       | password check value (0 when not encrypted)          |
// | 189 | 4    | uint32      | locale ID (0 = ANSI Standard)                        |
// | 193 | 2    | uint16      | user major version                                   |
// | 195 | 2    | uint16      | user minor version                                   |
// | 197 | 1    | uint8       | header-changed marker (ignored when read)            |
// | 198 | 1    | uint8       | index-write marker: 1 while the index file may not   |
// |     |      |             | match the records (below); 0 otherwise               |
// | 199 | 313  |             | reserved, 0                                          |
// The header is never encrypted.
//
// Index-write marker (byte 198, reserved and 0 in files of engines that do
// not know it, which ignore it). A writer stores 1 in this byte alone, on
// disk, before a flush writes anything of the data or index file while
// index pages are waiting to be written, and 0 after the index file was
// written; an exclusive writer stores 1 before its first change reaches the
// cache and 0 with the flush that writes everything. A writer that dies in
// between leaves 1: whoever opens the table next (under the table's write
// lock when it is shared) rebuilds every B-tree from the records, keeping
// the index definitions, and clears it. The data file itself needs no such
// marker: records are written before the header that counts them.
//
// Field descriptor (768 bytes; bytes not listed are 0 on disk):
// | Off | Size | Type        | Meaning                                              |
// |-----|------|-------------|------------------------------------------------------|
// | 0   | 2    | uint16      | field number = 1-based position                      |
// | 2   | 61   | ShortString | field name (60)                                      |
// | 63  | 101  | ShortString | description (100)                                    |
// | 164 | 1    | uint8       | type code (field_types.h)                            |
// | 165 | 1    | uint8       | subtype                                              |
// | 166 | 2    | uint16      | declared size (strings, bytes, varbytes), else 0     |
// | 168 | 1    | uint8       | BCD scale, else 0                                    |
// | 169 | 2    | uint16      | physical size of the value (without null byte)       |
// | 171 | 1    | uint8       | copy of the scale                                    |
// | 172 | 2    | uint16      | offset of the field's null byte in the record        |
// | 174 | 1    | uint8       | required                                             |
// | 175 | 1    | uint8       | character case: 0 unchanged, 1 lower, 2 upper        |
// | 176 | 101  | ShortString | minimum value text                                   |
// | 277 | 101  | ShortString | maximum value text                                   |
// | 378 | 101  | ShortString | default value text                                   |
// | 479 | 1    | uint8       | BLOB compression level 0..9                          |
// | 485 | 1    | uint8       | internal field (left out of the record hash)         |
// When the table is encrypted the descriptor block is enciphered as one
// buffer of 768F bytes, and each record slot as one buffer of R bytes.
//
// Invariants of an open file:
//   1. R = 25 + sum(physical size + 1) rounded up to a multiple of 8, and
//      each descriptor's offset is its running offset from 25.
//   2. BlockCount() = next physical record number - 1.
//   3. The deleted-record chain is last in, first out; its links are in
//      bytes 1..4 of deleted records.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/md5.h"
#include "engine/core/record_prefix.h"
#include "engine/files/buffered_file.h"
#include "engine/table/field_types.h"

namespace gavrix {

static_assert(std::endian::native == std::endian::little, "the on-disk structs are little-endian images");

#pragma pack(push, 1)
// A length byte followed by N bytes of ANSI characters (unused bytes 0).
template <std::size_t N>
struct TShortString {
  std::uint8_t Length;
  char Text[N];

  std::string Get() const { return std::string(View()); }
  std::string_view View() const noexcept { return std::string_view(Text, std::min<std::size_t>(Length, N)); }
  // Cut to N characters; the rest zeroed.
  void Set(std::string_view s) {
    Length = std::uint8_t(std::min(s.size(), N));
    std::fill(Text, Text + N, '\0');
    std::copy_n(s.data(), Length, Text);
  }
  void Normalize() {
    if (Length > N) Length = std::uint8_t(N);
    std::fill(Text + Length, Text + N, '\0');
  }
};

struct TDataHeader {
  std::uint32_t ChangeCounter;
  std::uint32_t Reserved1;
  std::uint8_t Version;
  std::uint8_t Signature[16];
  std::int32_t DeletedHead;
  std::int32_t NextRecord;
  std::int32_t LastRecordID;
  std::int32_t LastAutoIncValue;
  std::int32_t RecordCount;
  std::uint16_t RecordSize;
  std::uint16_t FieldCount;
  std::uint16_t BlobFieldCount;
  std::uint32_t BlobBlockSize;
  std::int32_t LastBlobStamp;
  std::uint32_t IndexPageSize;
  double LastWriteTime;
  TShortString<100> Description;
  std::uint8_t Encrypted;
  std::uint8_t PasswordCheck[16];
  std::uint32_t LocaleID;
  std::uint16_t UserMajorVersion;
  std::uint16_t UserMinorVersion;
  std::uint8_t HeaderChangedMarker;
  std::uint8_t IndexWriteMarker;
  std::uint8_t Reserved2[313];
};

struct TFieldDescriptor {
  std::uint16_t FieldNumber;
  TShortString<60> Name;
  TShortString<100> Description;
  std::uint8_t Type;
  std::uint8_t SubType;
  std::uint16_t Size;
  std::uint8_t Scale;
  std::uint16_t PhysicalSize;
  std::uint8_t ScaleCopy;
  std::uint16_t Offset;
  std::uint8_t Required;
  std::uint8_t CharCase;
  TShortString<100> MinValue;
  TShortString<100> MaxValue;
  TShortString<100> DefaultValue;
  std::uint8_t CompressionLevel;
  std::uint8_t Reserved1[5];
  std::uint8_t Internal;
  std::uint8_t Reserved2[282];
};
#pragma pack(pop)

static_assert(sizeof(TDataHeader) == 512);
static_assert(offsetof(TDataHeader, Version) == 8 && offsetof(TDataHeader, Signature) == 9);
static_assert(offsetof(TDataHeader, DeletedHead) == 25 && offsetof(TDataHeader, RecordSize) == 45);
static_assert(offsetof(TDataHeader, BlobBlockSize) == 51 && offsetof(TDataHeader, LastWriteTime) == 63);
static_assert(offsetof(TDataHeader, Description) == 71 && offsetof(TDataHeader, Encrypted) == 172);
static_assert(offsetof(TDataHeader, LocaleID) == 189 && offsetof(TDataHeader, HeaderChangedMarker) == 197);
static_assert(offsetof(TDataHeader, IndexWriteMarker) == 198);
static_assert(sizeof(TFieldDescriptor) == 768);
static_assert(offsetof(TFieldDescriptor, Name) == 2 && offsetof(TFieldDescriptor, Description) == 63);
static_assert(offsetof(TFieldDescriptor, Type) == 164 && offsetof(TFieldDescriptor, PhysicalSize) == 169);
static_assert(offsetof(TFieldDescriptor, Offset) == 172 && offsetof(TFieldDescriptor, MinValue) == 176);
static_assert(offsetof(TFieldDescriptor, DefaultValue) == 378 && offsetof(TFieldDescriptor, Internal) == 485);

inline constexpr std::int64_t kDataHeaderSize = 512;
inline constexpr std::int64_t kFieldDescriptorSize = 768;
inline constexpr std::uint16_t kMaxFieldCount = 1024;
inline constexpr std::uint16_t kMaxBlobFields = 256;
inline constexpr std::int32_t kMaxRecordSize = 65534;
inline constexpr std::int32_t kRecordBufferOverhead = 40;
// kRecordIDField (-1, 65535 as uint16) and kRecordHashField (-2, 65534) come
// from record_prefix.h: indexes name the system fields by the same numbers.

// Record prefix offsets: engine/core/record_prefix.h.

// A field descriptor with every byte 0 (the start of any definition).
TFieldDescriptor EmptyFieldDescriptor();

// The system fields RecordID (field number -1) and RecordHash (-2) as
// descriptors over the record prefix.
const TFieldDescriptor& RecordIDDescriptor() noexcept;
const TFieldDescriptor& RecordHashDescriptor() noexcept;

// What reading and writing field values needs of a table: its name (for
// errors), record size, locale and field descriptors. A view: the owner
// (a data file, or a remote cursor's copy of the table description) keeps
// the descriptors alive and laid out.
struct TRecordLayout {
  std::string_view TableName;
  std::int32_t RecordSize = 0;
  std::uint32_t LocaleID = 0;
  std::span<const TFieldDescriptor> Fields;

  // -1 RecordID, -2 RecordHash, 1..F the descriptors; null otherwise.
  const TFieldDescriptor* FieldByNumber(int number) const noexcept;
  // Case-insensitive; "RecordID" -> -1, "RecordHash" -> -2.
  std::optional<int> FieldNumberByName(std::string_view name) const;
};

// What SetHeaderProperties stores.
struct TDataHeaderProperties {
  std::uint32_t LocaleID = 0;
  std::uint16_t UserMajorVersion = 0;
  std::uint16_t UserMinorVersion = 0;
  std::int32_t LastAutoIncValue = 0;
  std::uint32_t BlobBlockSize = 0;
  std::uint32_t IndexPageSize = 0;
  std::string Description;
  TDigest PasswordCheck{};
  bool Encrypted = false;
};

class TDataFile : public TBufferedFile {
 public:
  TDataFile(std::string file_name, std::string table_name, bool in_memory, TTableContext& table,
            TFileRegistry& registry = FileRegistry());
  ~TDataFile() override;

  std::string GetFileName() const override { return table_name_; }

  // --- TBufferedFile -----------------------------------------------------------
  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseCorrupt() override;
  void CheckFull() override;
  void IncrementCount() override;
  std::int32_t InitialCapacity() const override;
  std::int32_t ReleaseThreshold() const override;
  std::int32_t BlockSizeOnDisk() const override { return header_.RecordSize; }
  std::int32_t BufferSize() const override { return header_.RecordSize; }
  std::int64_t DataStart() const override { return kDataHeaderSize + kFieldDescriptorSize * header_.FieldCount; }
  std::int64_t BlockCount() const override { return std::int64_t(header_.NextRecord) - 1; }
  std::uint32_t ChangeCounter() const override { return header_.ChangeCounter; }
  std::int32_t ScanDepth() const override { return 4; }
  std::int32_t GrowBy() const override { return 64; }
  void ReadHeader() override;
  bool WriteHeader(bool force) override;
  void MarkHeaderChanged() override;
  void Empty() override;
  bool HeaderChanged() override;
  bool WriteDescriptors() override;
  void SaveUndoState(std::vector<std::uint8_t>& state) const override;
  void RestoreUndoState(std::span<const std::uint8_t> state) override;

  // --- Header and descriptors ----------------------------------------------------
  void InitializeHeader();
  void SetHeaderProperties(const TDataHeaderProperties& properties);
  // Stores copies, lays out the record (offsets, physical sizes, record
  // size). Raises 9498 above 256 BLOB fields, 9477 when the record would
  // exceed 65534 bytes, 9492 for no fields or more than 1024.
  void SetFieldDescriptors(std::span<const TFieldDescriptor> descriptors);
  // Reads the F descriptors the header announces and checks that they lay
  // out the record size the header states (8961 otherwise).
  void ReadDescriptors();

  const TDataHeader& Header() const noexcept { return header_; }
  bool HeaderChangedFlag() const noexcept { return header_changed_; }
  bool DescriptorsChanged() const noexcept { return descriptors_changed_; }
  std::int32_t RecordSize() const noexcept { return header_.RecordSize; }
  std::uint16_t FieldCount() const noexcept { return header_.FieldCount; }
  std::span<const TFieldDescriptor> Fields() const noexcept { return fields_; }
  TRecordLayout Layout() const noexcept {
    return TRecordLayout{table_name_, header_.RecordSize, header_.LocaleID, fields_};
  }
  const TFieldDescriptor* FieldByNumber(int number) const noexcept { return Layout().FieldByNumber(number); }
  std::optional<int> FieldNumberByName(std::string_view name) const { return Layout().FieldNumberByName(name); }
  bool HasBlobFields() const noexcept { return header_.BlobFieldCount > 0; }

  // The table's cipher context when the table is encrypted, else null.
  // Raises 10015 when the table is encrypted and no password is known.
  void* Cipher() const;

  // --- Index-write marker (header byte 198) ---------------------------------------
  bool IndexWriteMarker() const noexcept { return header_.IndexWriteMarker != 0; }
  // Stores the marker in memory and writes that one byte to disk at once
  // (with an OS flush when the session forces buffer flushes).
  void WriteIndexWriteMarker(bool on);

  // --- Counters (each setter marks the header changed only on a change) -----------
  void SetDeletedHead(std::int32_t head);
  void SetRecordCount(std::int32_t count);
  void IncrementRecordCount();
  void DecrementRecordCount();
  void SetLastRecordID(std::int32_t id);
  void SetLastAutoIncValue(std::int32_t value);
  std::int32_t NextRecordID() const noexcept { return NextIdentifier(header_.LastRecordID); }
  std::int32_t NextAutoIncValue() const noexcept { return NextIdentifier(header_.LastAutoIncValue); }
  // Issues the next BLOB stamp and stores it in the header at once.
  std::int32_t NextBlobStamp();
  // The header keeps the larger of its value and a written record's value;
  // a header value at the top (2147483647) is replaced, so that issuing
  // continues from the wrap.
  void NoteRecordID(std::int32_t id);
  void NoteAutoIncValue(std::int32_t value);

  // --- Records -----------------------------------------------------------------------
  // The pinned record n (restart when another process changed the table).
  TBufferHandle GetRecord(std::int64_t n, const TReadAheadHint* cursor = nullptr, bool read_ahead = false,
                          TScanDirection direction = TScanDirection::None);
  // A slot for a new record: the head of the deleted-record chain (the head
  // moves to its link) or a new record at the end. The record comes back
  // cleared and modified.
  TBufferHandle NewRecordSlot();
  // Marks record n deleted and puts it at the head of the chain; false for
  // "restart" (nothing done).
  bool DeleteRecordSlot(std::int64_t n);

  // MD5 of the record bytes from 25 to R; BLOB fields and internal fields
  // count as zero bytes when the table has BLOB fields.
  TDigest RecordHash(std::span<const std::uint8_t> record) const;

  // --- Repair after a writer stopped ------------------------------------------------
  // Record slots the file holds whole: a writer that stopped between
  // writing records and the header that counts them leaves more than
  // BlockCount().
  std::int64_t SlotsInFile();
  // Makes the header count slots 1..count (the cache is dropped, it may
  // hold slots no longer counted). Repair counts every slot the file holds
  // to read them, then keeps the prefix of whole records.
  void SetBlockCount(std::int64_t count);
  // The header keeps the larger of its last BLOB stamp and a kept
  // record's stamp, so that no stamp is issued twice (as NoteRecordID).
  void NoteBlobStamp(std::int32_t stamp);

 private:
  void MarkChanged() noexcept { header_changed_ = true; }

  std::string table_name_;
  TDataHeader header_{};
  bool header_changed_ = false;
  std::vector<TFieldDescriptor> fields_;
  bool descriptors_changed_ = false;
};

}  // namespace gavrix
