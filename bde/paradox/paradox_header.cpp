/*
 * Parses and checks the common header of the Paradox table and index files into a TParadoxHeader.
 * Read first takes the fixed fields and checks them. It then reads the whole header into one
 * buffer and walks it with a bounded cursor. The field list gives each field's type, width and
 * record offset. The table name, field names, field numbers, sort order and index name follow, as
 * far as the file type holds them. Every length taken from the file is checked against the header
 * buffer, and any mismatch raises a corrupt-file error naming the file.
 */
#include "bde/paradox/paradox_header.h"

#include <algorithm>
#include <string_view>

namespace gavrix::bde::paradox {

// Maps each known code to its letter; a byte outside the enumerators falls out of the switch to
// '?', which IsKnownType relies on.
char TypeLetter(TParadoxType type) noexcept {
  switch (type) {
    case TParadoxType::Alpha: return 'A';
    case TParadoxType::Date: return 'D';
    case TParadoxType::Short: return 'S';
    case TParadoxType::Long: return 'I';
    case TParadoxType::Currency: return '$';
    case TParadoxType::Number: return 'N';
    case TParadoxType::Logical: return 'L';
    case TParadoxType::Memo: return 'M';
    case TParadoxType::Binary: return 'B';
    case TParadoxType::FormattedMemo: return 'F';
    case TParadoxType::Ole: return 'O';
    case TParadoxType::Graphic: return 'G';
    case TParadoxType::Time: return 'T';
    case TParadoxType::Timestamp: return '@';
    case TParadoxType::AutoInc: return '+';
    case TParadoxType::Bcd: return '#';
    case TParadoxType::Bytes: return 'Y';
  }
  return '?';
}

// Any byte is cast to the enum, so codes such as 0x07 or 0x11 reach the switch and come back as
// '?', that is, unknown.
bool IsKnownType(std::uint8_t code) noexcept { return TypeLetter(static_cast<TParadoxType>(code)) != '?'; }

// These are the five types whose record slot holds a leader plus a 10-byte .mb pointer instead of
// the whole value.
bool IsBlobType(TParadoxType type) noexcept {
  switch (type) {
    case TParadoxType::Memo:
    case TParadoxType::Binary:
    case TParadoxType::FormattedMemo:
    case TParadoxType::Ole:
    case TParadoxType::Graphic: return true;
    default: return false;
  }
}

namespace {

// The width a type must have in the record, 0 when the size byte decides.
std::size_t FixedWidth(TParadoxType type) noexcept {
  // Types listed here must carry exactly this width in their size byte, which ReadFieldList
  // checks; '#' is the exception, because its size byte holds decimals. Alpha, Bytes and the BLOB
  // types return 0, so their stored size is their width.
  switch (type) {
    case TParadoxType::Date:
    case TParadoxType::Long:
    case TParadoxType::Time:
    case TParadoxType::AutoInc: return 4;
    case TParadoxType::Short: return 2;
    case TParadoxType::Currency:
    case TParadoxType::Number:
    case TParadoxType::Timestamp: return 8;
    case TParadoxType::Logical: return 1;
    case TParadoxType::Bcd: return kBcdWidth;
    default: return 0;
  }
}

// Reads zero-terminated strings from a bounded span.
class TCursor {
 public:
  // pos is an offset into bytes and may already lie past its end; each read checks it before using
  // it.
  TCursor(const TSourceFile& file, std::span<const std::uint8_t> bytes, std::size_t pos)
      : file_(file), bytes_(bytes), pos_(pos) {}
  std::size_t Pos() const noexcept { return pos_; }
  void Skip(std::size_t n, std::string_view what) {
    Need(n, what);
    pos_ += n;
  }
  // Returns a pointer into the header buffer, valid only while that buffer lives; the caller reads
  // exactly n bytes from it.
  const std::uint8_t* Take(std::size_t n, std::string_view what) {
    Need(n, what);
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += n;
    return p;
  }
  std::string String(std::string_view what) {
    // Clamping pos_ keeps begin inside the span when the cursor has run past the end; the search
    // then finds no terminator and raises.
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(pos_, bytes_.size()));
    const auto end = std::find(begin, bytes_.end(), std::uint8_t{0});
    if (end == bytes_.end()) RaiseCorrupt(file_.Path(), std::string(what) + " runs past the end of the header");
    std::string s(begin, end);
    // Advances past the terminator too, so consecutive calls read consecutive names.
    pos_ += s.size() + 1;
    return s;
  }
  bool AtEnd() const noexcept { return pos_ >= bytes_.size(); }

 private:
  void Need(std::size_t n, std::string_view what) const {
    // Testing pos_ > size first keeps size - pos_ from wrapping around. Example: size 100, pos 98,
    // n 4 leaves 2 < 4 and raises.
    if (pos_ > bytes_.size() || bytes_.size() - pos_ < n)
      RaiseCorrupt(file_.Path(), std::string(what) + " runs past the end of the header");
  }
  const TSourceFile& file_;
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_;
};

// Reads a zero-padded fixed-width name: it stops at the first zero or after n bytes, so a name
// that fills all n bytes needs no terminator.
std::string FixedString(const std::uint8_t* p, std::size_t n) {
  const auto* end = std::find(p, p + n, std::uint8_t{0});
  return std::string(p, end);
}

}  // namespace

namespace {

// The fixed part: sizes, type, version and counts, with their sanity checks.
// Returns the field count.
std::uint16_t ReadFixedHeader(TSourceFile& file, TParadoxHeader& h) {
  const auto& path = file.Path();
  std::uint8_t fixed[kFieldInfoOffset]{};
  // Only the short header's 0x58 bytes are required here; the extended part is checked in Read
  // once the file type and version are known.
  if (file.Size() < kFieldInfoOffsetShort) {
    RaiseCorrupt(path, "file is " + std::to_string(file.Size()) + " bytes long, shorter than a Paradox header");
  }
  file.ReadAt(0, fixed);

  h.RecordSize = Le16(fixed + kOffRecordSize);
  h.HeaderSize = Le16(fixed + kOffHeaderSize);
  h.FileType = fixed[kOffFileType];
  // The size code is multiplied by 1024: code 4 gives 4096-byte blocks.
  h.BlockSize = static_cast<std::uint32_t>(fixed[kOffBlockSize]) * 1024;
  h.RecordCount = Le32(fixed + kOffRecordCount);
  h.FileBlocks = Le16(fixed + kOffFileBlocks);
  h.FirstBlock = Le16(fixed + kOffFirstBlock);
  h.IndexField = fixed[kOffIndexField];
  h.KeyFields = Le16(fixed + kOffKeyFields);
  h.Version = fixed[kOffVersion];
  h.AutoInc = Le32(fixed + kOffAutoInc);
  h.IndexFlags = fixed[kOffIndexFlags];
  const std::uint16_t field_count = Le16(fixed + kOffFieldCount);

  if (h.FileType > kFileTypeComposite) RaiseCorrupt(path, "unknown file type " + std::to_string(h.FileType));
  // Accepts version bytes 3 through 15, that is, the 7.x code and the three above it.
  if (h.Version < kVersion30 || h.Version > kVersion70 + 3) {
    RaiseCorrupt(path, "unknown file version " + std::to_string(h.Version));
  }
  // Codes 1 to 4 are valid for every version, while 8, 16 and 32 are valid only from 7.x on.
  // Example: code 8 in a version 5 file falls through to the error.
  switch (fixed[kOffBlockSize]) {
    case 1: case 2: case 3: case 4: break;
    case 8: case 16: case 32:
      if (h.Version >= kVersion70) break;
      [[fallthrough]];
    default: RaiseCorrupt(path, "invalid block size code " + std::to_string(fixed[kOffBlockSize]));
  }
  if (h.RecordSize == 0) RaiseCorrupt(path, "record size is 0");
  // The header must hold at least the short fixed part and must fit inside the file, because Read
  // allocates and reads HeaderSize bytes.
  if (h.HeaderSize < kFieldInfoOffsetShort || h.HeaderSize > file.Size()) {
    RaiseCorrupt(path, "header size " + std::to_string(h.HeaderSize) + " does not fit the file of " +
                           std::to_string(file.Size()) + " bytes");
  }
  // A block must hold its 6-byte header plus at least one record. With 1024-byte blocks, a record
  // size of 1019 is rejected and 1018 passes.
  if (h.RecordSize + kBlockHeaderSize > h.BlockSize) {
    RaiseCorrupt(path, "record size " + std::to_string(h.RecordSize) + " exceeds the block size " +
                           std::to_string(h.BlockSize));
  }
  // A count of zero or above 255 is corrupt; the later loops use this count to size the field
  // vector and to skip the pointer area.
  if (field_count == 0 || field_count > 255) RaiseCorrupt(path, "field count " + std::to_string(field_count));
  return field_count;
}

// The field list: type codes and sizes, each field's offset in the record.
void ReadFieldList(const TSourceFile& file, TCursor& c, TParadoxHeader& h, std::uint16_t field_count) {
  const auto& path = file.Path();
  h.Fields.resize(field_count);
  std::size_t offset = 0;
  // Offsets accumulate in field order. Example: fields A20, S and N get offsets 0, 20 and 22 and
  // take 30 bytes, which must equal the record size.
  for (std::size_t i = 0; i < field_count; ++i) {
    const std::uint8_t* p = c.Take(2, "field list");
    auto& f = h.Fields[i];
    if (!IsKnownType(p[0])) {
      RaiseCorrupt(path, "field " + std::to_string(i + 1) + " has the unknown type code " + std::to_string(p[0]));
    }
    f.Type = static_cast<TParadoxType>(p[0]);
    f.SizeByte = p[1];
    const std::size_t fixed_width = FixedWidth(f.Type);
    f.Width = fixed_width ? fixed_width : p[1];
    // A '#' field only needs at most 32 decimals. Other types need a nonzero width, and
    // fixed-width types need a size byte equal to that width, so an S field stored with size 4 is
    // rejected.
    if (f.Type == TParadoxType::Bcd ? f.SizeByte > kBcdDigits
                                    : (f.Width == 0 || (fixed_width && p[1] != fixed_width))) {
      RaiseCorrupt(path, "field " + std::to_string(i + 1) + " of type " + TypeLetter(f.Type) +
                             " has the invalid size " + std::to_string(p[1]));
    }
    // A BLOB slot must at least hold the 10-byte pointer; any bytes before it are leader.
    if (IsBlobType(f.Type) && f.Width < kBlobPointerSize) {
      RaiseCorrupt(path, "BLOB field " + std::to_string(i + 1) + " is too small: " + std::to_string(f.Width));
    }
    f.Offset = offset;
    offset += f.Width;
  }
  // The widths must add up exactly to the record size, so every field's subspan lies inside a
  // record.
  if (offset != h.RecordSize) {
    RaiseCorrupt(path, "the fields take " + std::to_string(offset) + " bytes, the record size is " +
                           std::to_string(h.RecordSize));
  }
}

// After the field list: the table name, the field names and numbers, the sort
// order and the index name, as far as the file type holds them.
void ReadNames(TCursor& c, const std::vector<std::uint8_t>& bytes, TParadoxHeader& h, std::uint16_t field_count) {
  // Pointers (stale memory addresses) to the table name and the field names.
  c.Skip(4, "table name pointer");
  // The tree files .px, .Ynn and .YGn carry no field names, field numbers or sort order.
  const bool has_names = h.FileType != kFileTypePrimaryIndex && h.FileType != kFileTypeSecondaryTree &&
                         h.FileType != kFileTypeCompositeTree;
  if (!has_names) {
    // .px and .Ynn: the table name follows, no field names.
    const std::size_t n = std::min(kTableNameLength, bytes.size() - std::min(c.Pos(), bytes.size()));
    h.TableName = FixedString(bytes.data() + c.Pos(), n);
    return;
  }
  c.Skip(4 * field_count, "field name pointers");
  // 7.x files reserve 261 bytes for the table name; earlier versions reserve 79.
  const std::size_t name_length = h.Version >= kVersion70 ? kTableNameLength7 : kTableNameLength;
  h.TableName = FixedString(c.Take(name_length, "table name"), name_length);
  // Field names are zero-terminated and read in field order; a missing terminator raises.
  for (auto& f : h.Fields) f.Name = c.String("field names");
  // Field numbers, sort order and (.XGn) index name; 3.0 data files end
  // their header before them.
  if (h.IsDataFile() && h.Version <= kVersion30 && bytes.size() - c.Pos() < 2 * h.Fields.size()) return;
  // Each field gets one little-endian entry; in an .XGn file, bit 15 of it marks a descending
  // field, which ReadSecondaryIndex uses.
  for (auto& f : h.Fields) f.Number = Le16(c.Take(2, "field numbers"));
  // The sort order name is optional: it is read only when bytes remain after the field numbers.
  if (!c.AtEnd()) h.SortOrder = c.String("sort order name");
  // Only .XGn headers carry an index name, and it is read only when bytes remain.
  if ((h.FileType == kFileTypeComposite || h.FileType == kFileTypeCompositeStatic) && !c.AtEnd()) {
    h.IndexName = c.String("index name");
  }
}

}  // namespace

TParadoxHeader TParadoxHeader::Read(TSourceFile& file) {
  const auto& path = file.Path();
  TParadoxHeader h;
  // The fixed header is checked before anything is allocated, so HeaderSize is known to fit the
  // file.
  const std::uint16_t field_count = ReadFixedHeader(file, h);

  // The whole header goes into one buffer, and all later parsing stays within it.
  std::vector<std::uint8_t> bytes(h.HeaderSize);
  ReadExact(file, 0, bytes, "header");

  // Only non-tree files of version 5 (4.x) or later have the extended header, which moves the
  // field list from 0x58 to 0x78.
  const bool extended = h.FileType != kFileTypePrimaryIndex && h.FileType != kFileTypeSecondaryTree &&
                        h.FileType != kFileTypeCompositeTree && h.Version >= kVersion40;
  // The key of a protected table sits at 0x25; 4.x and later tables hold
  // kEncryptionMoved there and the key in the extended header.
  h.Encryption = Le32(bytes.data() + kOffEncryption3);
  if (extended) {
    if (bytes.size() < kFieldInfoOffset) RaiseCorrupt(path, "header too short for a 4.x file");
    // The marker 0xFF00FF00 at 0x25 redirects to the key at 0x5C; any other value at 0x25 is kept
    // as the key, and 0 means not protected.
    if (h.Encryption == kEncryptionMoved) h.Encryption = Le32(bytes.data() + kOffEncryption4);
    h.CodePage = Le16(bytes.data() + kOffCodePage);
  }

  // The field list and the names must be read in this order, because ReadNames continues where the
  // cursor left the field list.
  TCursor c(file, bytes, extended ? kFieldInfoOffset : kFieldInfoOffsetShort);
  ReadFieldList(file, c, h, field_count);
  ReadNames(c, bytes, h, field_count);
  return h;
}

// Version bytes 5 to 9 give 4.x, 10 and 11 give 5.x, and 12 and above give 7.x.
const char* TParadoxHeader::VersionText() const noexcept {
  if (Version <= kVersion30) return "3.0";
  if (Version == kVersion35) return "3.5";
  if (Version < kVersion50) return "4.x";
  if (Version < kVersion70) return "5.x";
  return "7.x";
}

// Both 3.0 and 3.5 count as level 3.
std::uint16_t TParadoxHeader::Level() const noexcept {
  if (Version <= kVersion35) return 3;
  if (Version < kVersion50) return 4;
  if (Version < kVersion70) return 5;
  return 7;
}

}  // namespace gavrix::bde::paradox
