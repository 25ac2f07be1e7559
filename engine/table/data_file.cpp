/*
 * Reads and writes a table's data file: the header, the field descriptors that follow it, and
 * fixed-size record slots served through the buffered-file base. The header is cached in header_.
 * Its setters mark it changed, and WriteHeader writes it back with a new change counter.
 * Descriptors are laid out by LayOut both when set and when read, so the record size and offsets
 * in the header always match the fields. Deleted slots form a chain through DeletedHead that
 * NewRecordSlot reuses before appending. RecordHash digests a record with BLOB and internal fields
 * counted as zero bytes.
 */
#include "engine/table/data_file.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "engine/table/record.h"
#include "engine/table/record_hash.h"

namespace gavrix {
namespace {

// Names are equal when they have the same length and match character by character, ignoring case.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Days from 1899-12-30 to a civil date (proleptic Gregorian).
std::int64_t DaysSince1899(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // Example: 1900-01-01 gives 2, since 1899-12-31 is day 1.
  return (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / December / 30}).count();
}

// The local date-time as days since 1899-12-30, the fraction the time of day.
double LocalDateTimeNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // The calendar fields come from localtime_r, while the milliseconds come from the UTC epoch
  // count. Example: 12:00:00.500 local gives a fraction of 43200.5 / 86400.
  localtime_r(&t, &local);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + double(ms) / 1000.0;
  return double(DaysSince1899(local.tm_year + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday))) +
         seconds / 86400.0;
}

TFieldDescriptor SystemField(std::uint16_t number, std::string_view name, std::uint8_t type, std::uint8_t subtype,
                             std::uint16_t size, std::uint16_t offset) {
  TFieldDescriptor d = EmptyFieldDescriptor();
  d.FieldNumber = number;
  d.Name.Set(name);
  d.Type = type;
  d.SubType = subtype;
  // Only a bytes field keeps a declared Size; other system fields use 0 and are sized by
  // PhysicalSize alone.
  d.Size = type == ftEngineBytes ? size : 0;
  d.PhysicalSize = size;
  d.Offset = offset;
  return d;
}

// Lays the record out: physical sizes, scale copies, offsets. Returns the
// record size; raises 9498 / 9477 through `raise`.
template <typename Raise>
std::int32_t LayOut(std::vector<TFieldDescriptor>& fields, std::uint16_t& blob_fields, Raise raise) {
  // Fields are placed one after another from the record prefix. Each takes its physical size plus
  // one more byte. Numbers are reassigned 1..n in list order.
  std::int64_t offset = kRecordPrefixSize;
  std::int32_t blobs = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    TFieldDescriptor& f = fields[i];
    f.FieldNumber = std::uint16_t(i + 1);
    const std::int32_t physical = PhysicalSize(f.Type, f.SubType, f.Size);
    // PhysicalSize and Offset are clamped only to fit their 16-bit slots. The real totals stay in
    // the 64-bit offset, so the size check below still sees them.
    f.PhysicalSize = std::uint16_t(std::min(physical, kMaxRecordSize));
    f.ScaleCopy = f.Scale;
    f.Offset = std::uint16_t(std::min<std::int64_t>(offset, 0xFFFF));
    offset += std::int64_t(physical) + 1;
    if (IsBlobType(f.Type)) ++blobs;
  }
  if (blobs > kMaxBlobFields) raise(GAVRIX_BLOBLIMIT);
  // The record size is rounded up to a multiple of 8. For example, fields ending at offset 45 give
  // 48.
  std::int64_t size = (offset + 7) / 8 * 8;
  if (size > kMaxRecordSize) raise(GAVRIX_RECTOOBIG);
  blob_fields = std::uint16_t(blobs);
  return std::int32_t(size);
}

// The descriptor's disk image: listed bytes only, everything else 0.
TFieldDescriptor DiskImage(const TFieldDescriptor& f) {
  // Reserved bytes are cleared and strings normalized on a copy, so the in-memory descriptors stay
  // as set.
  TFieldDescriptor d = f;
  std::memset(d.Reserved1, 0, sizeof d.Reserved1);
  std::memset(d.Reserved2, 0, sizeof d.Reserved2);
  d.Name.Normalize();
  d.Description.Normalize();
  d.MinValue.Normalize();
  d.MaxValue.Normalize();
  d.DefaultValue.Normalize();
  return d;
}

}  // namespace

TFieldDescriptor EmptyFieldDescriptor() {
  TFieldDescriptor d;
  std::memset(&d, 0, sizeof d);
  return d;
}

TDataFile::TDataFile(std::string file_name, std::string table_name, bool in_memory, TTableContext& table,
                     TFileRegistry& registry)
    : TBufferedFile(std::move(file_name), in_memory, table, registry),
      table_name_(std::move(table_name)) {}

// DropBuffers runs here, in the derived destructor, before the base class is torn down.
TDataFile::~TDataFile() {
  // Buffers refer to this object's virtual functions: free them before the
  // base class goes.
  DropBuffers();
}

std::unique_ptr<TBuffer> TDataFile::NewBuffer() { return std::make_unique<TRecord>(*this); }

void TDataFile::RaiseCorrupt() {
  Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_FILECORRUPT, .ErrorTableName = table_name_});
}

void TDataFile::CheckFull() {
  const std::int64_t records = BlockCount();
  // The table is full when the slot count reaches the record limit, or when the slots already
  // written reach past the file-size limit.
  if (records >= Engine().MaxRecords() || DataStart() + records * RecordSize() > Engine().MaxFileSize())
    Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_TABLEFULL, .ErrorTableName = table_name_});
}

void TDataFile::IncrementCount() {
  ++header_.NextRecord;
  MarkChanged();
}

std::int32_t TDataFile::InitialCapacity() const {
  return CacheCapacity(Engine().MaxTableDataBufferSize(), Engine().MaxTableDataBufferCount(), RecordSize(),
                       kRecordBufferOverhead);
}

// A quarter of the initial capacity, but at least 1. A capacity of 10 gives 2, and a capacity of 3
// gives 1.
std::int32_t TDataFile::ReleaseThreshold() const { return std::max(1, InitialCapacity() / 4); }

void TDataFile::ReadHeader() {
  ReadAt(0, &header_, sizeof header_);
  header_changed_ = false;
}

bool TDataFile::WriteHeader(bool force) {
  // Unless forced, an unchanged header is not written. A forced write of an unchanged header
  // stores 0 in HeaderChangedMarker.
  if (!force && !header_changed_) return false;
  ++header_.ChangeCounter;
  header_.LastWriteTime = LocalDateTimeNow() - 693594.0;
  header_.HeaderChangedMarker = header_changed_ ? 1 : 0;
  WriteAt(0, &header_, sizeof header_);
  Table().MarkModified();
  header_changed_ = false;
  return true;
}

void TDataFile::WriteIndexWriteMarker(bool on) {
  header_.IndexWriteMarker = on ? 1 : 0;
  // Only the one marker byte is written in place, so the rest of the header on disk is not touched
  // by this call.
  WriteAt(std::int64_t(offsetof(TDataHeader, IndexWriteMarker)), &header_.IndexWriteMarker, 1);
  if (Table().ForceBufferFlush()) TEngineFile::Flush();
  Table().MarkModified();
}

void TDataFile::MarkHeaderChanged() {
  ++header_.ChangeCounter;
  header_changed_ = true;
  Table().MarkModified();
}

bool TDataFile::HeaderChanged() {
  // The header is re-read from the file. A different change counter means another writer has
  // written it since the last read or write.
  const std::uint32_t known = header_.ChangeCounter;
  ReadHeader();
  return header_.ChangeCounter != known;
}

// Counters are reset after the base empties the file. The next record is 1, and record numbers
// count from 1.
void TDataFile::Empty() {
  TBufferedFile::Empty();
  header_.ChangeCounter = 0;
  header_.DeletedHead = 0;
  header_.NextRecord = 1;
  header_.LastRecordID = 0;
  header_.LastAutoIncValue = 0;
  header_.RecordCount = 0;
  header_changed_ = true;
}

void TDataFile::InitializeHeader() {
  DropBuffers();
  std::memset(&header_, 0, sizeof header_);
  fields_.clear();
  header_.Version = kTableFormatVersion;
  const TDigest& digest = Engine().SignatureDigest();
  // The signature is copied from the engine's digest, and the rest of the header stays zero.
  std::memcpy(header_.Signature, digest.data(), digest.size());
  header_.NextRecord = 1;
  header_changed_ = true;
}

void TDataFile::SetHeaderProperties(const TDataHeaderProperties& p) {
  header_.LocaleID = p.LocaleID;
  header_.UserMajorVersion = p.UserMajorVersion;
  header_.UserMinorVersion = p.UserMinorVersion;
  header_.LastAutoIncValue = p.LastAutoIncValue;
  header_.BlobBlockSize = p.BlobBlockSize;
  header_.IndexPageSize = p.IndexPageSize;
  header_.Description.Set(p.Description);
  std::memcpy(header_.PasswordCheck, p.PasswordCheck.data(), sizeof header_.PasswordCheck);
  header_.Encrypted = p.Encrypted ? 1 : 0;
  header_changed_ = true;
}

void TDataFile::SetFieldDescriptors(std::span<const TFieldDescriptor> descriptors) {
  auto raise = [&](std::uint16_t code) {
    Engine().RaiseError(TErrorInfo{.ErrorCode = code, .ErrorTableName = table_name_});
  };
  // Zero fields, or more than kMaxFieldCount, raise the field-limit error before any layout.
  if (descriptors.empty() || descriptors.size() > kMaxFieldCount) raise(GAVRIX_FLDLIMIT);
  std::vector<TFieldDescriptor> fields(descriptors.begin(), descriptors.end());
  std::uint16_t blobs = 0;
  std::int32_t size = LayOut(fields, blobs, raise);
  // The buffers are dropped before fields_ changes because cached records were sized by the old
  // layout.
  DropBuffers();  // the record size may change
  fields_ = std::move(fields);
  header_.FieldCount = std::uint16_t(fields_.size());
  header_.RecordSize = std::uint16_t(size);
  header_.BlobFieldCount = blobs;
  descriptors_changed_ = true;
  header_changed_ = true;
}

void TDataFile::ReadDescriptors() {
  auto corrupt = [&](std::uint16_t code = GAVRIX_HEADERCORRUPT) {
    Engine().RaiseError(TErrorInfo{.ErrorCode = code, .ErrorTableName = table_name_});
  };
  const std::uint16_t count = header_.FieldCount;
  if (count == 0 || count > kMaxFieldCount) corrupt();
  std::vector<TFieldDescriptor> fields(count);
  // Descriptors lie directly after the fixed-size header and are decrypted in place before they
  // are checked.
  ReadAt(kDataHeaderSize, fields.data(), std::int64_t(count) * kFieldDescriptorSize);
  if (void* cipher = Cipher())
    Engine().DecryptBuffer(cipher, {reinterpret_cast<std::uint8_t*>(fields.data()), fields.size() * sizeof(TFieldDescriptor)});
  // The descriptors must lay out exactly the record the header states.
  std::vector<TFieldDescriptor> laid_out = fields;
  std::uint16_t blobs = 0;
  // The default code of corrupt is HEADERCORRUPT. LayOut itself raises the BLOB-limit or
  // record-too-big code through the same lambda.
  std::int32_t size = LayOut(laid_out, blobs, corrupt);
  if (size != header_.RecordSize || blobs != header_.BlobFieldCount) corrupt();
  // The stored numbers, offsets and physical sizes must equal the freshly computed ones. Any
  // difference rejects the file.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].FieldNumber != laid_out[i].FieldNumber || fields[i].Offset != laid_out[i].Offset ||
        fields[i].PhysicalSize != laid_out[i].PhysicalSize)
      corrupt();
  DropBuffers();
  fields_ = std::move(fields);
  descriptors_changed_ = false;
}

bool TDataFile::WriteDescriptors() {
  if (!descriptors_changed_) return false;
  std::vector<TFieldDescriptor> image;
  image.reserve(fields_.size());
  for (const TFieldDescriptor& f : fields_) image.push_back(DiskImage(f));
  // The encrypted bytes are the image copy, so fields_ stays in plain form.
  if (void* cipher = Cipher())
    Engine().EncryptBuffer(cipher, {reinterpret_cast<std::uint8_t*>(image.data()), image.size() * sizeof(TFieldDescriptor)});
  WriteAt(kDataHeaderSize, image.data(), std::int64_t(image.size() * sizeof(TFieldDescriptor)));
  if (Table().ForceBufferFlush()) Flush();
  descriptors_changed_ = false;
  return true;
}

const TFieldDescriptor& RecordIDDescriptor() noexcept {
  static const TFieldDescriptor d = SystemField(65535, "RecordID", ftEngineInteger, fstNone, 4, kRecordIDOffset);
  return d;
}

const TFieldDescriptor& RecordHashDescriptor() noexcept {
  static const TFieldDescriptor d =
      SystemField(65534, "RecordHash", ftEngineBytes, fstRecordHash, 16, kRecordHashOffset);
  return d;
}

const TFieldDescriptor* TRecordLayout::FieldByNumber(int number) const noexcept {
  // A system field is found by its internal number or by its stored number, 65535 or 65534. User
  // fields are numbered from 1.
  if (number == kRecordIDField || number == 65535) return &RecordIDDescriptor();
  if (number == kRecordHashField || number == 65534) return &RecordHashDescriptor();
  if (number >= 1 && std::size_t(number) <= Fields.size()) return &Fields[std::size_t(number - 1)];
  return nullptr;
}

std::optional<int> TRecordLayout::FieldNumberByName(std::string_view name) const {
  if (SameName(name, "RecordID")) return kRecordIDField;
  if (SameName(name, "RecordHash")) return kRecordHashField;
  for (const TFieldDescriptor& f : Fields)
    if (SameName(name, f.Name.Get())) return f.FieldNumber;
  return std::nullopt;
}

void* TDataFile::Cipher() const {
  // An unencrypted file needs no cipher. An encrypted one without a cipher context raises the
  // invalid-password error.
  if (!header_.Encrypted) return nullptr;
  void* cipher = Table().CipherContext();
  if (!cipher) Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_INVALIDPASSWORD, .ErrorTableName = table_name_});
  return cipher;
}

void TDataFile::SetDeletedHead(std::int32_t head) {
  if (header_.DeletedHead != head) {
    header_.DeletedHead = head;
    MarkChanged();
  }
}

void TDataFile::IncrementRecordCount() {
  ++header_.RecordCount;
  MarkChanged();
}

void TDataFile::SetRecordCount(std::int32_t count) {
  if (header_.RecordCount != count) {
    header_.RecordCount = count;
    MarkChanged();
  }
}

void TDataFile::DecrementRecordCount() {
  // The count never goes below zero.
  if (header_.RecordCount > 0) {
    --header_.RecordCount;
    MarkChanged();
  }
}

void TDataFile::SetLastRecordID(std::int32_t id) {
  if (header_.LastRecordID != id) {
    header_.LastRecordID = id;
    MarkChanged();
  }
}

void TDataFile::SetLastAutoIncValue(std::int32_t value) {
  if (header_.LastAutoIncValue != value) {
    header_.LastAutoIncValue = value;
    MarkChanged();
  }
}

std::int32_t TDataFile::NextBlobStamp() {
  header_.LastBlobStamp = NextIdentifier(header_.LastBlobStamp);
  MarkChanged();
  return header_.LastBlobStamp;
}

void TDataFile::NoteRecordID(std::int32_t id) {
  // When the stored value is 2147483647, any noted value replaces it. Otherwise it only grows.
  if (header_.LastRecordID == 2147483647 || id > header_.LastRecordID) SetLastRecordID(id);
}

void TDataFile::NoteAutoIncValue(std::int32_t value) {
  if (header_.LastAutoIncValue == 2147483647 || value > header_.LastAutoIncValue) SetLastAutoIncValue(value);
}

void TDataFile::SaveUndoState(std::vector<std::uint8_t>& state) const {
  // The state is the raw header followed by one byte for header_changed_.
  state.resize(sizeof header_ + 1);
  std::memcpy(state.data(), &header_, sizeof header_);
  state[sizeof header_] = header_changed_ ? 1 : 0;
}

void TDataFile::RestoreUndoState(std::span<const std::uint8_t> state) {
  // A state of the wrong size is ignored.
  if (state.size() != sizeof header_ + 1) return;
  // The BLOB stamps issued stay issued (each one names one chain only), and
  // the index-write marker is what the file holds now.
  const std::int32_t stamp = header_.LastBlobStamp;
  const std::uint8_t marker = header_.IndexWriteMarker;
  std::memcpy(&header_, state.data(), sizeof header_);
  header_.LastBlobStamp = stamp;
  header_.IndexWriteMarker = marker;
  // A change flag already set is kept, so a restored header is still written.
  header_changed_ = state[sizeof header_] != 0 || header_changed_;
}

TBufferHandle TDataFile::GetRecord(std::int64_t n, const TReadAheadHint* cursor, bool read_ahead,
                                   TScanDirection direction) {
  // Record n must exist: new records come only from NewRecordSlot.
  if (n > BlockCount()) RaiseCorrupt();
  return GetBuffer(cursor, read_ahead, direction, n);
}

// A deleted slot is reused from the head of the chain when there is one. Otherwise the file grows
// by one slot at BlockCount() + 1. Either way, the data is zeroed and marked modified.
TBufferHandle TDataFile::NewRecordSlot() {
  TBufferHandle h;
  const std::int32_t head = header_.DeletedHead;
  if (head != 0) {
    h = GetRecord(head);
    if (!h) return h;
    auto& record = static_cast<TRecord&>(*h);
    const std::int32_t link = record.ChainLink();
    // A chain that points at an active record or out of the file is broken.
    if (!record.Deleted() || link < 0 || link > BlockCount() || link == head) RaiseCorrupt();
    SetDeletedHead(link);
  } else {
    h = GetBuffer(nullptr, false, TScanDirection::None, BlockCount() + 1);
    if (!h) return h;
  }
  std::memset(h->Data(), 0, std::size_t(h->DataSize()));
  h->MarkModified();
  return h;
}

bool TDataFile::DeleteRecordSlot(std::int64_t n) {
  TBufferHandle h = GetRecord(n);
  if (!h) return false;
  auto& record = static_cast<TRecord&>(*h);
  // Deleting a slot twice raises the deleted-record error instead of linking it into the chain
  // again.
  if (record.Deleted())
    Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_KEYORRECDELETED, .ErrorTableName = table_name_});
  record.SetDeleted(true);
  // The slot becomes the new chain head. Example: with head 7, deleting 3 links 3 to 7 and makes 3
  // the head.
  record.SetChainLink(header_.DeletedHead);
  record.MarkModified();
  SetDeletedHead(std::int32_t(n));
  DecrementRecordCount();
  return true;
}

std::int64_t TDataFile::SlotsInFile() {
  // Whole slots after the data start only. A file of DataStart() + 250 bytes with 100-byte records
  // holds 2.
  return std::max<std::int64_t>(0, GetFileSize() - DataStart()) / RecordSize();
}

void TDataFile::SetBlockCount(std::int64_t count) {
  // The count must fit below INT32_MAX and within the slots the file actually holds. NextRecord
  // becomes count + 1.
  if (count < 0 || count >= std::int64_t(INT32_MAX) || count > SlotsInFile()) RaiseCorrupt();
  DropBuffers();
  if (header_.NextRecord != count + 1) {
    header_.NextRecord = std::int32_t(count + 1);
    MarkChanged();
  }
}

void TDataFile::NoteBlobStamp(std::int32_t stamp) {
  if (header_.LastBlobStamp == 2147483647 || stamp > header_.LastBlobStamp) {
    header_.LastBlobStamp = stamp;
    MarkChanged();
  }
}

TDigest TDataFile::RecordHash(std::span<const std::uint8_t> record) const {
  return gavrix::RecordHash(Layout(), HasBlobFields(), record);
}

TDigest RecordHash(const TRecordLayout& layout, bool has_blob_fields, std::span<const std::uint8_t> record) {
  // Only bytes up to the record size count, and the prefix is never hashed. A record no longer
  // than the prefix hashes as empty input.
  const std::size_t size = std::min(record.size(), std::size_t(layout.RecordSize));
  if (size <= std::size_t(kRecordPrefixSize)) return Md5(std::span<const std::uint8_t>{});
  std::span<const std::uint8_t> data = record.subspan(kRecordPrefixSize, size - kRecordPrefixSize);
  if (!has_blob_fields) return Md5(data);
  // BLOB and internal fields count as zero bytes: hash the record in
  // pieces around them (fields lie in offset order).
  static constexpr std::uint8_t kZeros[256] = {};
  TMd5 md5;
  std::size_t at = kRecordPrefixSize;
  for (const TFieldDescriptor& f : layout.Fields) {
    if (!IsBlobType(f.Type) && !f.Internal) continue;
    // from is clamped between the end of the last piece and the record end, so pieces never
    // overlap or pass the data.
    const std::size_t from = std::clamp<std::size_t>(f.Offset, at, size);
    // A skipped field covers its physical size plus its extra byte. For example, offset 20 and
    // size 10 replace bytes 20..30 with 11 zeros, fed in chunks of at most 256.
    const std::size_t to = std::min(size, from + std::size_t(f.PhysicalSize) + 1);
    md5.Update(record.subspan(at, from - at));
    for (std::size_t n = to - from; n > 0;) {
      const std::size_t k = std::min(n, sizeof kZeros);
      md5.Update(std::span(kZeros, k));
      n -= k;
    }
    at = to;
  }
  md5.Update(record.subspan(at, size - at));
  return md5.Final();
}

}  // namespace gavrix
