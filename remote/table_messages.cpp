/*
 * Encodes and decodes the table, cursor, record and BLOB items of the remote protocol on a
 * TWireMessage. Each Write function emits items in exactly the order its Read counterpart consumes
 * them, so a change to one side must be mirrored on the other. Readers that need sizes take them
 * from the caller: the position key length comes from TTableDescription::PositionKeyLength and the
 * record size from the description block, so that block is decoded first. Wrong sizes and negative
 * or oversized counts end the read through the engine's RaiseError, which does not return.
 */
#include "remote/table_messages.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/data_engine.h"

namespace gavrix::remote {
namespace {

// Fills a value-initialized T by handing ReadItem a span over its sizeof T raw bytes, so the wire
// item and the structure share one layout; WriteImage in the header is the writing counterpart.
template <typename T>
T ReadImage(TWireMessage& msg) {
  T value{};
  msg.ReadItem(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
  return value;
}

// Marked noreturn, so callers write a check followed by the success path with no else branch, as
// ReadSized does before its return.
[[noreturn]] void RaiseMalformed() { Engine().RaiseError(GAVRIX_UNCOMPRESS); }

// Callers reading the description block pass an empty table name; the create-table reader passes
// the requested name so the error names it.
[[noreturn]] void Raise(std::uint16_t code, std::string_view table) {
  Engine().RaiseError(TErrorInfo{.ErrorCode = code, .ErrorTableName = std::string(table)});
}

// Rejects any item whose length differs from size: with a record size of 100, a 99-byte item
// raises. The bytes are copied, so the result does not depend on the lifetime of the span
// ReadBytes returned.
std::vector<std::uint8_t> ReadSized(TWireMessage& msg, std::size_t size) {
  std::span<const std::uint8_t> item = msg.ReadBytes();
  if (item.size() != size) RaiseMalformed();
  return {item.begin(), item.end()};
}

// Index descriptors travel in their stored form, decoded through Load from a fixed
// kIndexDescriptorSize image, not as a raw structure image like fields.
TIndexDescriptor ReadIndexDescriptor(TWireMessage& msg) {
  std::array<std::uint8_t, kIndexDescriptorSize> image{};
  msg.ReadItem(image);
  TIndexDescriptor d;
  d.Load(image);
  return d;
}

// Takes the first KeyFieldCount entries of FieldNumbers: a count of 2 with FieldNumbers {3, 5, 0,
// ...} gives {3, 5}.
std::vector<std::int16_t> KeyFields(const TIndexDescriptor& d) {
  return {d.FieldNumbers.begin(), d.FieldNumbers.begin() + std::ptrdiff_t(d.KeyFieldCount())};
}

}  // namespace

// Inverse of ReadIndexDescriptor: Store fills the fixed-size image, which is written as one item.
void WriteIndexDescriptor(TWireMessage& msg, const TIndexDescriptor& d) {
  std::array<std::uint8_t, kIndexDescriptorSize> image{};
  d.Store(image);
  msg.WriteItem(image);
}

// --- Std prefix ---------------------------------------------------------------------------------

void WriteStdPrefix(TWireMessage& msg, const TStdPrefix& p) {
  msg.WriteValue(p.CursorHandle);
  msg.WriteItem(p.PositionKey);
  msg.WriteValue(p.PositionFlagA);
  msg.WriteValue(p.PositionFlagB);
}

TStdPrefix ReadStdPrefix(TWireMessage& msg) {
  TStdPrefix p;
  p.CursorHandle = msg.ReadValue<std::int32_t>();
  // The key is accepted at whatever length it arrived; the receiver checks it against the active
  // index.
  std::span<const std::uint8_t> key = msg.ReadBytes();
  p.PositionKey.assign(key.begin(), key.end());
  p.PositionFlagA = msg.ReadValue<std::uint8_t>();
  p.PositionFlagB = msg.ReadValue<std::uint8_t>();
  return p;
}

// --- CursorState ---------------------------------------------------------------------------------

void WriteCursorState(TWireMessage& msg, const TCursorState& s) {
  msg.WriteValue(s.LogicalRecord);
  msg.WriteValue(s.PhysicalRecord);
  msg.WriteValue(s.ViewRecordCount);
  msg.WriteValue(s.NextRecordMinusOne);
  msg.WriteValue(s.LastAutoIncValue);
  msg.WriteValue(s.LastUpdateDays);
  msg.WriteValue(s.RecordCount);
  msg.WriteItem(s.PositionKey);
  msg.WriteValue(s.PositionFlagA);
  msg.WriteValue(s.PositionFlagB);
}

// key_length is the active index's key length, 4 in natural order; kAnyKeyLength skips the size
// check where the active index is only known after the state.
TCursorState ReadCursorState(TWireMessage& msg, std::size_t key_length) {
  TCursorState s;
  s.LogicalRecord = msg.ReadValue<std::int32_t>();
  s.PhysicalRecord = msg.ReadValue<std::int32_t>();
  s.ViewRecordCount = msg.ReadValue<std::int32_t>();
  s.NextRecordMinusOne = msg.ReadValue<std::int32_t>();
  s.LastAutoIncValue = msg.ReadValue<std::int32_t>();
  s.LastUpdateDays = msg.ReadValue<double>();
  s.RecordCount = msg.ReadValue<std::int32_t>();
  if (key_length == kAnyKeyLength) {
    const std::span<const std::uint8_t> key = msg.ReadBytes();
    s.PositionKey.assign(key.begin(), key.end());
  } else {
    // An exact size here makes a key from another index, or a truncated message, raise
    // GAVRIX_UNCOMPRESS.
    s.PositionKey = ReadSized(msg, key_length);
  }
  s.PositionFlagA = msg.ReadValue<std::uint8_t>();
  s.PositionFlagB = msg.ReadValue<std::uint8_t>();
  return s;
}

// --- Table description block -----------------------------------------------------------------

std::size_t TTableDescription::PositionKeyLength(std::uint8_t active_index) const {
  // In natural order the position key is the 4-byte physical record number, not an index key.
  if (active_index == kNaturalOrderIndex) return 4;
  // Indexes holds the primary at 0 followed by the secondaries, so any number past its end, other
  // than 255, has no index.
  if (active_index >= Indexes.size())
    Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_OUTOFRANGE, .ErrorIndexName = std::to_string(active_index)});
  return Indexes[active_index].KeyLength;
}

// Copies the primary and secondaries into the leading slots of the definition's index array and
// puts the text index in slot kTextIndexSlot. Three descriptors give SecondaryCount 2, because
// Indexes[0] is the primary; an empty list gives 0.
TTableDefinition TTableDescription::Definition() const {
  TTableDefinition def;
  def.Fields = Fields;
  std::copy(Indexes.begin(), Indexes.end(), def.Indexes.begin());
  def.SecondaryCount = Indexes.empty() ? 0 : Indexes.size() - 1;
  def.Indexes[kTextIndexSlot] = TextIndex;
  // The text index's field list is rebuilt from its key fields, since the description carries only
  // the descriptor.
  def.TextIndexFields = KeyFields(TextIndex);
  def.LocaleID = DataHeader.LocaleID;
  def.UserMajorVersion = DataHeader.UserMajorVersion;
  def.UserMinorVersion = DataHeader.UserMinorVersion;
  def.Encrypted = DataHeader.Encrypted != 0;
  def.Password = Password;
  def.Description = DataHeader.Description.Get();
  def.IndexPageSize = DataHeader.IndexPageSize;
  def.BlobBlockSize = DataHeader.BlobBlockSize;
  def.LastAutoIncValue = DataHeader.LastAutoIncValue;
  return def;
}

// Reads in the wire order given in the header. The password item exists only when the peer's
// version is at least kVersionTablePassword, so an older peer's block is read without it.
TTableDescription ReadTableDescription(TWireMessage& msg, std::int64_t peer_version) {
  TTableDescription d;
  d.ReadOnlyA = msg.ReadValue<std::uint8_t>() != 0;
  d.ReadOnlyB = msg.ReadValue<std::uint8_t>() != 0;
  d.DataHeader = ReadImage<TDataHeader>(msg);
  if (peer_version >= kVersionTablePassword) d.Password = msg.ReadString();
  // The field count is checked before reserve, so a corrupt header can neither request a huge
  // allocation nor describe a table with no fields.
  if (d.DataHeader.FieldCount < 1 || d.DataHeader.FieldCount > kMaxFieldCount) Raise(GAVRIX_HEADERCORRUPT, {});
  d.Fields.reserve(d.DataHeader.FieldCount);
  for (std::size_t i = 0; i < d.DataHeader.FieldCount; ++i) d.Fields.push_back(ReadImage<TFieldDescriptor>(msg));
  std::array<std::uint8_t, kIndexHeaderSize> header{};
  msg.ReadItem(header);
  d.IndexHeader.Load(header);
  if (d.IndexHeader.SecondaryCount > kMaxSecondaryIndexes) Raise(GAVRIX_HEADERCORRUPT, {});
  // The loop bound uses <=, reading SecondaryCount + 1 descriptors: SecondaryCount 2 reads the
  // primary and two secondaries.
  for (std::size_t k = 0; k <= d.IndexHeader.SecondaryCount; ++k) d.Indexes.push_back(ReadIndexDescriptor(msg));
  d.TextIndex = ReadIndexDescriptor(msg);
  std::array<std::uint8_t, kBlobHeaderSize> blob{};
  msg.ReadItem(blob);
  // The BLOB header is decoded from its raw image; for a table without BLOB fields the image is
  // zeros.
  d.BlobHeader.Decode(blob.data());
  return d;
}

// --- Create table ----------------------------------------------------------------------------------

void WriteCreateTable(TWireMessage& msg, const TCreateTableRequest& r) {
  // The field order here must stay identical to ReadCreateTable.
  const TTableDefinition& def = r.Definition;
  msg.WriteValue(r.CursorHandle);
  msg.WriteString(r.TableName);
  msg.WriteValue(r.TableKind);
  msg.WriteValue(def.LocaleID);
  msg.WriteValue(def.UserMajorVersion);
  msg.WriteValue(def.UserMinorVersion);
  msg.WriteValue(std::uint8_t(def.Encrypted));
  msg.WriteString(def.Password);
  msg.WriteString(def.Description);
  msg.WriteValue(def.IndexPageSize);
  msg.WriteValue(def.BlobBlockSize);
  msg.WriteValue(def.LastAutoIncValue);
  // A count of -1 means no stop-word list was given, which differs from an empty list sent with
  // count 0.
  if (def.TextIndexStopWords) {
    msg.WriteValue(std::int32_t(def.TextIndexStopWords->size()));
    for (const std::string& word : *def.TextIndexStopWords) msg.WriteString(word);
  } else {
    msg.WriteValue(std::int32_t(-1));
  }
  msg.WriteString(def.TextIndexSpaceChars);
  msg.WriteString(def.TextIndexIncludeChars);
  msg.WriteValue(std::uint8_t(r.Overwrite));
  msg.WriteValue(std::uint16_t(def.Fields.size()));
  for (const TFieldDescriptor& f : def.Fields) WriteImage(msg, f);
  // Clamped so that at most kMaxSecondaryIndexes + 1 descriptors are written, which is also the
  // reader's limit.
  const std::size_t secondary = std::min(def.SecondaryCount, kMaxSecondaryIndexes);
  msg.WriteValue(std::uint8_t(secondary));
  for (std::size_t k = 0; k <= secondary; ++k) WriteIndexDescriptor(msg, def.Indexes[k]);
  // The text index descriptor is built from TextIndexFields rather than taken from the
  // definition's text index slot.
  WriteIndexDescriptor(msg, TIndexDescriptor::TextIndex(def.TextIndexFields));
}

TCreateTableRequest ReadCreateTable(TWireMessage& msg) {
  TCreateTableRequest r;
  TTableDefinition& def = r.Definition;
  r.CursorHandle = msg.ReadValue<std::int32_t>();
  r.TableName = msg.ReadString();
  r.TableKind = msg.ReadValue<std::uint8_t>();
  def.LocaleID = msg.ReadValue<std::uint32_t>();
  def.UserMajorVersion = msg.ReadValue<std::uint16_t>();
  def.UserMinorVersion = msg.ReadValue<std::uint16_t>();
  def.Encrypted = msg.ReadValue<std::uint8_t>() != 0;
  def.Password = msg.ReadString();
  def.Description = msg.ReadString();
  def.IndexPageSize = msg.ReadValue<std::uint32_t>();
  def.BlobBlockSize = msg.ReadValue<std::uint32_t>();
  def.LastAutoIncValue = msg.ReadValue<std::int32_t>();
  const std::int32_t stop_words = msg.ReadValue<std::int32_t>();
  // Any count below -1 is malformed; -1 leaves TextIndexStopWords empty.
  if (stop_words < -1) RaiseMalformed();
  if (stop_words >= 0) {
    def.TextIndexStopWords.emplace();
    // Each word is at least a 4-byte length: a count the message cannot
    // hold fails at its first missing item, before it is allocated.
    for (std::int32_t i = 0; i < stop_words; ++i) def.TextIndexStopWords->push_back(msg.ReadString());
  }
  def.TextIndexSpaceChars = msg.ReadString();
  def.TextIndexIncludeChars = msg.ReadString();
  r.Overwrite = msg.ReadValue<std::uint8_t>() != 0;
  const std::uint16_t field_count = msg.ReadValue<std::uint16_t>();
  // Checked before reserve; the limit error carries the requested table name.
  if (field_count > kMaxFieldCount) Raise(GAVRIX_FLDLIMIT, r.TableName);
  def.Fields.reserve(field_count);
  for (std::size_t i = 0; i < field_count; ++i) def.Fields.push_back(ReadImage<TFieldDescriptor>(msg));
  def.SecondaryCount = msg.ReadValue<std::uint8_t>();
  // Checked before the loop writes def.Indexes[k] for k up to SecondaryCount.
  if (def.SecondaryCount > kMaxSecondaryIndexes) Raise(GAVRIX_INDEXLIMIT, r.TableName);
  for (std::size_t k = 0; k <= def.SecondaryCount; ++k) def.Indexes[k] = ReadIndexDescriptor(msg);
  def.Indexes[kTextIndexSlot] = ReadIndexDescriptor(msg);
  // Derived back from the received text index descriptor, mirroring what the writer built it from.
  def.TextIndexFields = KeyFields(def.Indexes[kTextIndexSlot]);
  return r;
}

// --- Record entries ----------------------------------------------------------------------------------

void WriteRecordEntry(TWireMessage& msg, std::uint16_t result, const TCursorState& state,
                      std::span<const std::uint8_t> record) {
  msg.WriteValue(result);
  WriteCursorState(msg, state);
  msg.WriteItem(record);
}

// Both sizes come from the table description; the record must have exactly record_size bytes.
TRecordEntry ReadRecordEntry(TWireMessage& msg, std::size_t key_length, std::size_t record_size) {
  TRecordEntry e;
  e.Result = msg.ReadValue<std::uint16_t>();
  e.State = ReadCursorState(msg, key_length);
  e.Record = ReadSized(msg, record_size);
  return e;
}

// --- Keys and ranges ----------------------------------------------------------------------------

namespace {
// Accepts any length, including zero; the server checks key records against the record size.
std::vector<std::uint8_t> ReadAnySize(TWireMessage& msg) {
  const std::span<const std::uint8_t> item = msg.ReadBytes();
  return {item.begin(), item.end()};
}
}  // namespace

void WriteFind(TWireMessage& msg, const TFindRequest& r) {
  msg.WriteValue(r.CursorHandle);
  msg.WriteItem(r.KeyRecord);
  msg.WriteValue(r.FieldCount);
  msg.WriteValue(std::uint8_t(r.Nearest));
}

TFindRequest ReadFind(TWireMessage& msg) {
  TFindRequest r;
  r.CursorHandle = msg.ReadValue<std::int32_t>();
  r.KeyRecord = ReadAnySize(msg);
  r.FieldCount = msg.ReadValue<std::uint16_t>();
  r.Nearest = msg.ReadValue<std::uint8_t>() != 0;
  return r;
}

void WriteRange(TWireMessage& msg, const TRangeRequest& r) {
  msg.WriteValue(r.CursorHandle);
  msg.WriteItem(r.StartRecord);
  msg.WriteValue(r.StartFields);
  msg.WriteItem(r.EndRecord);
  msg.WriteValue(r.EndFields);
}

TRangeRequest ReadRange(TWireMessage& msg) {
  TRangeRequest r;
  r.CursorHandle = msg.ReadValue<std::int32_t>();
  r.StartRecord = ReadAnySize(msg);
  r.StartFields = msg.ReadValue<std::uint16_t>();
  r.EndRecord = ReadAnySize(msg);
  r.EndFields = msg.ReadValue<std::uint16_t>();
  return r;
}

// --- BLOBs ---------------------------------------------------------------------------------------------

void WriteBlobSection(TWireMessage& msg, std::span<const TBlobValue> values) {
  msg.WriteValue(std::int32_t(values.size()));
  for (const TBlobValue& v : values) {
    msg.WriteValue(v.Handle);
    msg.WriteValue(v.Flag);
    msg.WriteValue(std::int32_t(v.Data.size()));
    // An empty value writes no data item. The reader fetches bytes only when the length is above
    // 0, so both sides agree on where the next value starts.
    if (!v.Data.empty()) msg.WriteItem(v.Data);
  }
}

std::vector<TBlobValue> ReadBlobSection(TWireMessage& msg) {
  const std::int32_t count = msg.ReadValue<std::int32_t>();
  // No reserve is made from the count, so the vector grows only as values are actually read.
  if (count < 0) RaiseMalformed();
  std::vector<TBlobValue> values;
  for (std::int32_t i = 0; i < count; ++i) {
    TBlobValue v;
    v.Handle = msg.ReadValue<std::int32_t>();
    v.Flag = msg.ReadValue<std::uint8_t>();
    const std::int32_t length = msg.ReadValue<std::int32_t>();
    if (length < 0) RaiseMalformed();
    if (length > 0) v.Data = ReadSized(msg, std::size_t(length));
    values.push_back(std::move(v));
  }
  return values;
}

std::size_t TBlockRecord::WireSize() const noexcept {
  // Counts a fixed 8 bytes per record and 19 per BLOB value on top of their data: a 100-byte
  // record with one 50-byte value gives 100 + 8 + 50 + 19 = 177.
  std::size_t n = Record.size() + 8;
  for (const TBlockBlob& b : Blobs) n += b.Data.size() + 19;
  return n;
}

void WriteBlockRecord(TWireMessage& msg, std::span<const std::uint8_t> record, std::span<const TBlockBlob> blobs) {
  msg.WriteItem(record);
  msg.WriteValue(std::int32_t(blobs.size()));
  for (const TBlockBlob& b : blobs) {
    msg.WriteValue(b.Field);
    msg.WriteValue(b.Flag);
    msg.WriteValue(std::int32_t(b.Data.size()));
    if (!b.Data.empty()) msg.WriteItem(b.Data);
  }
}

TBlockRecord ReadBlockRecord(TWireMessage& msg, std::size_t record_size, std::size_t field_count) {
  TBlockRecord r;
  r.Record = ReadSized(msg, record_size);
  const std::int32_t count = msg.ReadValue<std::int32_t>();
  // At most one value per field: with field_count 10, a count of 11 raises before anything is
  // reserved.
  if (count < 0 || std::size_t(count) > field_count) RaiseMalformed();
  r.Blobs.reserve(std::size_t(count));
  for (std::int32_t i = 0; i < count; ++i) {
    TBlockBlob b;
    b.Field = msg.ReadValue<std::uint16_t>();
    b.Flag = msg.ReadValue<std::uint8_t>();
    const std::int32_t length = msg.ReadValue<std::int32_t>();
    // Field numbers are 1-based, so 0 or anything above field_count is malformed; this is checked
    // before the value's bytes are read.
    if (b.Field == 0 || b.Field > field_count || length < 0) RaiseMalformed();
    if (length > 0) b.Data = ReadSized(msg, std::size_t(length));
    r.Blobs.push_back(std::move(b));
  }
  return r;
}

namespace {
// Reads the 4 bytes that follow the null byte at field_offset, and needs 9 bytes from there to be
// present. A shorter record gives 0, which both callers treat as no stored data and no handle.
// memcpy avoids an unaligned read and takes host byte order.
std::int32_t FirstBlockField(std::span<const std::uint8_t> record, std::size_t field_offset) noexcept {
  if (field_offset + 9 > record.size()) return 0;
  std::int32_t first;
  std::memcpy(&first, record.data() + field_offset + 1, 4);
  return first;
}
}  // namespace

bool BlobRefersToStoredData(std::span<const std::uint8_t> record, std::size_t field_offset) noexcept {
  return FirstBlockField(record, field_offset) > 0;
}

std::int32_t BlobHandleOf(std::span<const std::uint8_t> record, std::size_t field_offset) noexcept {
  const std::int32_t first = FirstBlockField(record, field_offset);
  // A negative value holds minus a handle, so -7 gives handle 7, while zero or a positive value
  // gives 0. INT32_MIN is excluded because negating it would overflow.
  return first < 0 && first != INT32_MIN ? -first : 0;
}

}  // namespace gavrix::remote
