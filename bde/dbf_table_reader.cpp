/*
 * Reads the records of a dBASE or FoxPro table file and presents each as source values. The
 * constructor parses the fixed header and field descriptors and lays out field offsets. It then
 * chooses the code page and builds one decoding plan per visible field with its TSourceFieldDef,
 * then opens the memo file and, unless plain, the index definitions. ReadNext walks the records
 * through a buffer of whole records, skips deleted ones and dispatches each field through
 * DecodeField. Bad values become NULL with a warning; a broken header raises a source error.
 */
#include "bde/dbf_table_reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "bde/ascii.h"
#include "bde/dbf_indexes.h"
#include "bde/source_error.h"

namespace gavrix::bde {

namespace {

// Records are read in batches of about this many bytes, always whole records.
constexpr std::size_t kReadBufferBytes = 256 * 1024;
constexpr std::int32_t kJulianDayOfDay0 = 1721425;  // Julian day of 0000-12-31 (day number 0)

// How a field's bytes become a value, chosen once per field by PlanDecoding so the record loop
// only dispatches.
enum class TDecode : std::uint8_t {
  dText, dNumberInt, dNumberFloat, dDate, dLogical, dMemoText, dMemoBytes, dLong7, dDouble7, dStamp7,
  dVfpInteger, dVfpDouble, dVfpCurrency, dVfpDateTime, dVarText, dVarBytes, dRaw, dAlwaysNull
};

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
std::uint32_t Be32(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32; }
std::uint64_t Be64(const std::uint8_t* p) { return static_cast<std::uint64_t>(Be32(p)) << 32 | Be32(p + 4); }

// True when each of the n bytes is a, b or c, with b and c defaulting to 0xFF; true for n = 0.
bool AllBytes(const std::uint8_t* p, std::size_t n, std::uint8_t a, std::uint8_t b = 0xFF, std::uint8_t c = 0xFF) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != a && p[i] != b && p[i] != c) return false;
  return true;
}

// Lowercase hex of at most the first 16 bytes, with "..." when there are more, for warning texts.
std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 16); ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  if (n > 16) s += "...";
  return s;
}

// Parses an xBase numeric text; false for garbage. Blank is handled by the
// caller. A comma followed later by a '.' is a thousands separator; a lone
// comma is a decimal separator.
// A plain decimal (sign, digits, one point) of at most 15 digits: the digits
// as an integer and a power of ten of at most 15 are both exact doubles, so
// their quotient is the correctly rounded value, as from_chars gives it.
bool ParseShortDecimal(std::string_view text, double& out) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::uint64_t mantissa = 0;
  int digits = 0, decimals = -1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      // A sixteenth digit could leave the range where the mantissa is an exact double, so the
      // general parser takes over.
      if (++digits > 15) return false;
      mantissa = mantissa * 10 + std::uint64_t(c - '0');
      if (decimals >= 0) ++decimals;
    } else if (c == '.' && decimals < 0) {
      decimals = 0;
    } else {
      // Any other character, including a blank, a comma or a second point, sends the text to
      // ParseNumber.
      return false;
    }
  }
  if (digits == 0) return false;
  // "-12.50" gives mantissa 1250 and decimals 2, so 1250 / 1e2 = 12.5, then negated; without a
  // point decimals stays -1 and the divisor is 1.
  const double value = double(mantissa) / kPowers[decimals < 0 ? 0 : decimals];
  out = negative ? -value : value;
  return true;
}

// Tries the exact short form, then rewrites the text for from_chars. Blanks are dropped, a leading
// '+' is skipped, and commas are dropped when a point is present or become the point otherwise:
// "1,234.5" gives 1234.5, "12,5" gives 12.5. More than 64 kept characters, unparsed remainder or
// an infinite result fails.
bool ParseNumber(std::string_view text, double& out) {
  if (ParseShortDecimal(text, out)) return true;
  char buffer[64];
  std::size_t n = 0;
  const bool has_dot = text.find('.') != std::string_view::npos;
  for (char c : text) {
    if (c == ' ') continue;
    if (c == ',') {
      if (has_dot) continue;
      c = '.';
    }
    if (c == '+' && n == 0) continue;
    if (n == sizeof buffer) return false;
    buffer[n++] = c;
  }
  if (n == 0) return false;
  auto [end, ec] = std::from_chars(buffer, buffer + n, out);
  return ec == std::errc{} && end == buffer + n && std::isfinite(out);
}

}  // namespace

// Per-field decoding plan. offset is the byte position in the record, starting at 1 after the
// deletion flag; null_bit and varlength_bit index bits of _NullFlags and are -1 when the field has
// none.
struct TDbfTableReader::TField {
  std::string name;
  char type = 'C';
  TDecode decode = TDecode::dText;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint8_t decimals = 0;
  std::uint8_t flags = 0;
  std::int32_t null_bit = -1;
  std::int32_t varlength_bit = -1;
};

// --- Code pages -------------------------------------------------------------------

std::uint32_t CodePageOfLanguageDriver(std::uint8_t id) noexcept {
  // Maps the header's language driver id to a code page number; an id not listed gives 0, which
  // ChooseCodePage treats as unknown.
  switch (id) {
    case 0x01: case 0x09: case 0x0B: case 0x0D: case 0x0F: case 0x11: case 0x15: case 0x18: case 0x19:
    case 0x1B: return 437;
    case 0x02: case 0x0A: case 0x0E: case 0x10: case 0x12: case 0x14: case 0x16: case 0x1A: case 0x1D:
    case 0x25: case 0x37: return 850;
    case 0x03: case 0x57: case 0x58: case 0x59: return 1252;
    case 0x04: return 10000;
    case 0x08: case 0x17: case 0x66: return 865;
    case 0x13: case 0x7B: return 932;
    case 0x1C: case 0x6C: return 863;
    case 0x1F: case 0x22: case 0x23: case 0x40: case 0x64: case 0x87: return 852;
    case 0x24: return 860;
    case 0x26: case 0x65: return 866;
    case 0x4D: case 0x7A: return 936;
    case 0x4E: case 0x79: return 949;
    case 0x4F: case 0x78: return 950;
    case 0x50: case 0x7C: return 874;
    case 0x67: return 861;
    case 0x6A: case 0x86: return 737;
    case 0x6B: case 0x88: return 857;
    case 0x7D: return 1255;
    case 0x7E: return 1256;
    case 0xC8: return 1250;
    case 0xC9: return 1251;
    case 0xCA: return 1254;
    case 0xCB: return 1253;
    case 0xCC: return 1257;
    default: return 0;
  }
}

std::uint32_t CodePageOfLanguageDriverName(std::string_view name) noexcept {
  // BDE driver names: "DB" + code page + country + version ("DB866RU0",
  // "db852hdc"), "DBWIN.." for the Windows ANSI page.
  if (name.size() < 3 || AsciiUpper(name[0]) != 'D' || AsciiUpper(name[1]) != 'B') return 0;
  // "DB866RU0" yields 866 and "DBWINWE0" yields 1252. The digit loop stops at the first non-digit
  // or once n reaches 100000, and a name with no digits after "DB" gives 0.
  if (name.size() >= 5 && EqualsNoCase(name.substr(2, 3), "WIN")) return 1252;
  std::uint32_t n = 0;
  std::size_t i = 2;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && n < 100000) n = n * 10 + static_cast<std::uint32_t>(name[i++] - '0');
  return i > 2 ? n : 0;
}

// --- Opening -----------------------------------------------------------------------

TDbfTableReader::TDbfTableReader(const TReaderOptions& options) : TDbfTableReader(options, false) {}

// plain skips the index files; ContainerLongNames uses it to open a database container as an
// ordinary table without reading its indexes or containers in turn.
TDbfTableReader::TDbfTableReader(const TReaderOptions& options, bool plain) {
  file_ = std::make_unique<TSourceFile>(options.Path);
  ReadHeader(options);
  if (memo_needed_) OpenMemoFile();
  if (!plain) ReadIndexes();
}

TDbfTableReader::~TDbfTableReader() = default;

// The steps depend on this order. Descriptor parsing needs the header length and level, the layout
// may move the data start, and the decoding plans need the field offsets. Level 7 properties are
// decoded through those plans, so they come after PlanDecoding.
void TDbfTableReader::ReadHeader(const TReaderOptions& options) {
  ReadFixedHeader();
  std::vector<std::uint8_t> header(header_length_);
  // ReadFixedHeader has made sure the file is at least header_length_ long, so the whole header
  // arrives in one read.
  file_->ReadAt(0, header);
  bool terminated = false;
  const std::size_t at = ReadFieldDescriptors(header, terminated);
  LayOutRecords(at, terminated);
  ChooseCodePage(header, options);
  if (vfp_ && terminated) ReadVfpBacklink(header, at);
  PlanDecoding();
  // The property block starts on the byte after the terminator.
  if (level7_ && terminated) ReadLevel7Properties(header, at + 1);

  // Whole records only and never less than one: a 1000-byte record gives 262 records, 262000
  // bytes.
  buffer_.resize(std::max<std::size_t>(record_length_, kReadBufferBytes / record_length_ * record_length_));
}

void TDbfTableReader::Corrupt(const std::string& problem) const {
  RaiseSourceError(TSourceErrorKind::seCorrupt, file_->Path().string(), problem);
}

void TDbfTableReader::ReadFixedHeader() {
  const std::string path = file_->Path().string();
  std::uint8_t h[kDbfHeaderSize];
  const std::size_t got = file_->ReadAt(0, h);
  if (got < kDbfHeaderSize)
    Corrupt("header is " + std::to_string(got) + " bytes long, " + std::to_string(kDbfHeaderSize) + " needed");
  version_ = h[kDbfOffVersion];
  // 0x30-0x32 are Visual FoxPro and 0xF5 and 0xFB other FoxPro; for the rest the low three bits
  // give the dBASE level, 4 meaning level 7.
  vfp_ = version_ == 0x30 || version_ == 0x31 || version_ == 0x32;
  foxpro_ = vfp_ || version_ == 0xF5 || version_ == 0xFB;
  const unsigned low = version_ & 0x07;
  level7_ = !foxpro_ && low == 4;
  if (!foxpro_ && low != 3 && low != 4 && low != 5)
    RaiseSourceError(TSourceErrorKind::seUnsupported, path,
                     version_ == 0x02 ? std::string("dBASE II tables are not supported")
                                      : "unknown version byte 0x" + Hex(h + kDbfOffVersion, 1));
  // 0x03 and 0x83 give 3, 0x8B gives 4 (low bits 3 but not a III version byte), and low bits 5
  // give 5.
  level_ = vfp_ ? 30 : foxpro_ ? 25 : level7_ ? 7 : (version_ == 0x03 || version_ == 0x83) ? 3 : (low == 5 ? 5 : 4);
  stored_records_ = Le32(h + kDbfOffRecordCount);
  header_length_ = Le16(h + kDbfOffHeaderLength);
  record_length_ = Le16(h + kDbfOffRecordLength);
  const std::size_t prefix = level7_ ? kDbf7HeaderSize : kDbfHeaderSize;
  // At least one byte past the fixed prefix is needed for the descriptors or their terminator.
  if (header_length_ < prefix + 1)
    Corrupt("header length " + std::to_string(header_length_) + " is shorter than the fixed header (" +
            std::to_string(prefix + 1) + " bytes)");
  if (file_->Size() < header_length_)
    Corrupt("file of " + std::to_string(file_->Size()) + " bytes is shorter than its header (" +
            std::to_string(header_length_) + " bytes)");
  if (record_length_ == 0) Corrupt("record length is 0");
}

std::size_t TDbfTableReader::ReadFieldDescriptors(const std::vector<std::uint8_t>& header, bool& terminated) {
  const std::size_t prefix = level7_ ? kDbf7HeaderSize : kDbfHeaderSize;
  const std::size_t desc_size = level7_ ? kDbf7FieldSize : kDbfFieldSize;
  std::size_t at = prefix;
  terminated = false;
  // Stops at the 0x0D terminator, at a descriptor that would run past the header, or at an
  // all-empty slot. terminated tells later steps whether the data after the descriptors can be
  // read as backlink or properties.
  while (at < header_length_) {
    if (header[at] == kDbfFieldTerminator) {
      terminated = true;
      break;
    }
    if (at + desc_size > header_length_) break;
    const std::uint8_t* d = header.data() + at;
    TField f;
    const std::size_t name_size = level7_ ? kDbf7FieldNameSize : kDbfFieldNameSize;
    std::size_t n = 0;
    while (n < name_size && d[kDbfFieldOffName + n] != 0) ++n;
    f.name.assign(reinterpret_cast<const char*>(d + kDbfFieldOffName), n);
    f.type = static_cast<char>(AsciiUpper(static_cast<char>(level7_ ? d[kDbf7FieldOffType] : d[kDbfFieldOffType])));
    f.length = level7_ ? d[kDbf7FieldOffLength] : d[kDbfFieldOffLength];
    f.decimals = level7_ ? d[kDbf7FieldOffDecimals] : d[kDbfFieldOffDecimals];
    f.flags = level7_ ? 0 : (vfp_ ? d[kDbfFieldOffVfpFlags] : 0);
    // Clipper and FoxPro store character fields longer than 255 bytes with
    // the high byte of the length in the decimals byte.
    if (!level7_ && f.type == 'C' && f.decimals != 0) {
      // A length byte of 44 with decimals 1 gives 44 + 256 = 300 bytes.
      f.length += static_cast<std::uint32_t>(f.decimals) << 8;
      f.decimals = 0;
    }
    if (f.name.empty() && f.type == 0) break;  // NUL-filled rest of a header without terminator
    at += desc_size;
    fields_.push_back(std::move(f));
  }
  // More than 2048 descriptors is taken as a damaged header; the returned at points at the
  // terminator or where reading stopped.
  if (fields_.size() > 2048) Corrupt("header lists " + std::to_string(fields_.size()) + " fields");
  return at;
}

void TDbfTableReader::LayOutRecords(std::size_t at, bool terminated) {
  const std::string path = file_->Path().string();
  // Offsets are the running sum of the lengths (FoxPro's stored
  // displacements are 0 in some files).
  std::uint32_t offset = 1;
  // Byte 0 of each record is the deletion flag, so the first field starts at 1; a zero-length
  // field would share its offset with the next.
  for (TField& f : fields_) {
    if (f.length == 0) Corrupt("field " + f.name + " has length 0");
    f.offset = offset;
    offset += f.length;
  }
  if (offset > record_length_)
    Corrupt("record length " + std::to_string(record_length_) + " is shorter than its fields (" +
            std::to_string(offset) + " bytes)");

  // The data starts at the header length; one known writer omits the
  // terminator but counts it, so its records start one byte earlier.
  std::uint64_t data_start = header_length_;
  // Moves the start back only when the descriptors lack a terminator, the header length counts one
  // more byte than they use, and the stored records fit from one byte earlier but not from the
  // stated start. Header length 97, descriptors ending at 96, 10 records of 50 bytes in a 596-byte
  // file: 500 bytes from 96 fit, 499 from 97 do not.
  if (!terminated && header_length_ == at + 1 &&
      file_->Size() - (header_length_ - 1) >= static_cast<std::uint64_t>(stored_records_) * record_length_ &&
      file_->Size() - header_length_ < static_cast<std::uint64_t>(stored_records_) * record_length_)
    data_start = header_length_ - 1;
  // From here on header_length_ is the start of the record data, as FillBuffer uses it.
  header_length_ = static_cast<std::uint32_t>(data_start);

  // Only complete records count; a trailing end-of-file byte or partial record is left out.
  const std::uint64_t whole = (file_->Size() - data_start) / record_length_;
  if (whole < stored_records_) {
    Warn("Table '" + path + "': header counts " + std::to_string(stored_records_) + " records, the file holds " +
         std::to_string(whole) + "; the missing ones are not read");
    stored_records_ = static_cast<std::uint32_t>(whole);
  } else if (whole > stored_records_) {
    // A program that appended records and stopped before it rewrote the
    // header leaves them past the count. They are real data until shown
    // otherwise: every complete record up to the end-of-file marker whose
    // deletion flag is valid is read, with a warning.
    const std::uint32_t past = CountRecordsPastHeader(data_start, whole);
    if (past != 0) {
      Warn("Table '" + path + "': header counts " + std::to_string(stored_records_) + " records, the file holds " +
           std::to_string(stored_records_ + std::uint64_t(past)) + "; the " + std::to_string(past) +
           " records past the header's count are read too");
      stored_records_ += past;
    }
  }
}

void TDbfTableReader::ChooseCodePage(const std::vector<std::uint8_t>& header, const TReaderOptions& options) {
  std::uint32_t cp = CodePageOfLanguageDriver(header[kDbfOffLanguageDriver]);
  if (level7_) {
    std::string name(reinterpret_cast<const char*>(header.data() + kDbf7OffDriverName), kDbf7DriverNameSize);
    name.resize(std::strlen(name.c_str()));
    if (std::uint32_t by_name = CodePageOfLanguageDriverName(name)) cp = by_name;
  }
  // Precedence: the level 7 driver name over the driver id, then the caller's code page when
  // forced or when the header names none the platform knows, and Windows 1252 last.
  code_page_ = cp ? platform::TCodePage::FindWindows(cp) : nullptr;
  if (options.CodePage && (options.ForceCodePage || !code_page_)) code_page_ = options.CodePage;
  if (!code_page_) code_page_ = platform::TCodePage::FindWindows(1252);
}

// The 263-byte backlink must fit wholly inside the header; otherwise dbc_backlink_ stays empty and
// no container is read.
void TDbfTableReader::ReadVfpBacklink(const std::vector<std::uint8_t>& header, std::size_t at) {
  // The backlink to the database container follows the terminator.
  if (at + 1 + kVfpBacklinkSize <= header_length_) {
    const char* link = reinterpret_cast<const char*>(header.data() + at + 1);
    dbc_backlink_.assign(link, strnlen(link, kVfpBacklinkSize));
  }
}

void TDbfTableReader::PlanDecoding() {
  // Null flags.
  int next_bit = 0;
  // Bits of _NullFlags are handed out in field order, and a V or Q field takes its length bit
  // before its nullable bit: a nullable V field followed by a nullable N field uses bits 0, 1 and
  // 2.
  for (TField& f : fields_) {
    if (vfp_ && f.type == '0') {
      if (EqualsNoCase(f.name, "_NullFlags")) {
        null_flags_offset_ = static_cast<std::int32_t>(f.offset);
        null_flags_length_ = static_cast<std::int32_t>(f.length);
      }
      continue;
    }
    if (vfp_ && (f.type == 'V' || f.type == 'Q')) f.varlength_bit = next_bit++;
    if (vfp_ && (f.flags & 0x02)) f.null_bit = next_bit++;
  }

  // Decoding plans.
  std::int32_t field_no = 0;
  for (TField& f : fields_) {
    TSourceFieldDef def;
    def.Name = f.name;
    def.NativeType = std::string(1, f.type);
    def.NativeLength = static_cast<std::int32_t>(f.length);
    def.NativeDecimals = f.decimals;
    // Memo-like types need the memo file, and memo_needed_ makes the constructor open it.
    auto memo = [&](TFieldType t, TDecode d) {
      def.DataType = t;
      f.decode = d;
      memo_needed_ = true;
    };
    switch (f.type) {
      case 'C': def.DataType = ftString; def.Size = static_cast<std::int32_t>(f.length); f.decode = TDecode::dText; break;
      case 'N': case 'F':
        // Whole numbers of up to 4 characters fit int16 and of up to 9 fit int32 (9999,
        // 999999999); decimals or a wider field give a double.
        if (f.decimals == 0 && f.length <= 4) def.DataType = ftSmallint;
        else if (f.decimals == 0 && f.length <= 9) def.DataType = ftInteger;
        else def.DataType = ftFloat;
        f.decode = def.DataType == ftFloat ? TDecode::dNumberFloat : TDecode::dNumberInt;
        break;
      case 'D': def.DataType = ftDate; f.decode = TDecode::dDate; break;
      case 'L': def.DataType = ftBoolean; f.decode = TDecode::dLogical; break;
      case 'M': memo(ftMemo, TDecode::dMemoText); break;
      case 'G': memo(ftDBaseOle, TDecode::dMemoBytes); break;
      case 'P': memo(ftGraphic, TDecode::dMemoBytes); break;
      case 'W': memo(ftBlob, TDecode::dMemoBytes); break;
      // A VFP B field of 8 bytes is a binary double; elsewhere a B field holds a memo block
      // number.
      case 'B':
        if (vfp_ && f.length == 8) {
          def.DataType = ftFloat;
          f.decode = TDecode::dVfpDouble;
        } else {
          memo(ftBlob, TDecode::dMemoBytes);
        }
        break;
      case 'I':
        if (level7_) {
          def.DataType = ftInteger;
          f.decode = TDecode::dLong7;
        } else {
          // Flags 0x0C on a VFP integer mark autoincrement.
          def.DataType = (vfp_ && (f.flags & 0x0C) == 0x0C) ? ftAutoInc : ftInteger;
          f.decode = TDecode::dVfpInteger;
        }
        break;
      case '+': def.DataType = ftAutoInc; f.decode = level7_ ? TDecode::dLong7 : TDecode::dVfpInteger; break;
      case 'O': def.DataType = ftFloat; f.decode = TDecode::dDouble7; break;
      case '@': def.DataType = ftDateTime; f.decode = TDecode::dStamp7; break;
      case 'T': def.DataType = ftDateTime; f.decode = TDecode::dVfpDateTime; break;
      case 'Y': def.DataType = ftCurrency; f.decode = TDecode::dVfpCurrency; break;
      case 'V': def.DataType = ftString; def.Size = static_cast<std::int32_t>(f.length); f.decode = TDecode::dVarText; break;
      case 'Q': def.DataType = ftVarBytes; def.Size = static_cast<std::int32_t>(f.length); f.decode = TDecode::dVarBytes; break;
      case '0':
        // continue leaves the switch and skips this field entirely, so the hidden _NullFlags field
        // gets no definition and no field number.
        if (vfp_) continue;  // _NullFlags: hidden
        [[fallthrough]];
      default: def.DataType = ftBytes; def.Size = static_cast<std::int32_t>(f.length); f.decode = TDecode::dRaw; break;
    }
    // Fixed widths of the binary types: anything else is not the type.
    const bool bad_width = ((f.decode == TDecode::dLong7 || f.decode == TDecode::dVfpInteger) && f.length != 4) ||
                           ((f.decode == TDecode::dDouble7 || f.decode == TDecode::dStamp7 ||
                             f.decode == TDecode::dVfpDouble || f.decode == TDecode::dVfpCurrency ||
                             f.decode == TDecode::dVfpDateTime) && f.length != 8) ||
                           (f.decode == TDecode::dDate && f.length != 8) ||
                           ((f.decode == TDecode::dMemoText || f.decode == TDecode::dMemoBytes) && f.length != 4 &&
                            f.length != 10);
    // A binary type of any other width would read bytes of the neighbouring field, so the header
    // is treated as damaged; memo block numbers are 4-byte binary or 10-character text.
    if (bad_width)
      Corrupt("field " + f.name + " of type " + std::string(1, f.type) + " has the impossible length " +
              std::to_string(f.length));
    // _DBASELOCK fields are reported as unknown and always read as NULL.
    if (EqualsNoCase(f.name, "_DBASELOCK")) {
      def.DataType = ftUnknown;
      def.Size = 0;
      f.decode = TDecode::dAlwaysNull;
    }
    def.FieldNo = ++field_no;
    defs_.push_back(std::move(def));
  }
  // Drop the hidden fields from the decoding plans so that plan i is field i.
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const TField& f) { return vfp_ && f.type == '0'; }),
                fields_.end());
  // Every assigned bit must lie inside _NullFlags, since ReadNext reads those bits from the record
  // without further checks.
  if (null_flags_offset_ >= 0)
    for (const TField& f : fields_)
      if (std::max(f.null_bit, f.varlength_bit) >= null_flags_length_ * 8)
        Corrupt("_NullFlags has " + std::to_string(null_flags_length_ * 8) + " bits, field " + f.name +
                " needs bit " + std::to_string(std::max(f.null_bit, f.varlength_bit)));
}

// Counts records from index stored_records_ on while each one's first byte is a valid deletion
// flag, blank or '*'; a failed read or any other byte stops the count. The limit keeps the result
// within uint32.
std::uint32_t TDbfTableReader::CountRecordsPastHeader(std::uint64_t data_start, std::uint64_t whole) {
  const std::uint64_t limit = std::min<std::uint64_t>(whole, UINT32_MAX);
  std::uint8_t flag = 0;
  std::uint64_t r = stored_records_;
  for (; r < limit; ++r) {
    if (file_->ReadAt(data_start + r * record_length_, {&flag, 1}) != 1) break;
    if (flag != ' ' && flag != '*') break;  // the end-of-file marker (0x1A) or no record
  }
  return static_cast<std::uint32_t>(r - stored_records_);
}

void TDbfTableReader::OpenMemoFile() {
  const char* ext = foxpro_ ? ".fpt" : ".dbt";
  std::filesystem::path memo_path = FindCompanion(file_->Path(), ext);
  std::unique_ptr<TSourceFile> f = memo_path.empty() ? nullptr : TSourceFile::TryOpen(memo_path);
  if (!f) {
    // Memo values then read as NULL because ReadMemo finds no memo_, while the table itself still
    // opens.
    memo_problem_ = std::string("memo file ") + file_->Path().stem().string() + ext +
                    (memo_path.empty() ? " not found" : " cannot be opened") + "; memo values are read as NULL";
    Warn("Table '" + file_->Path().string() + "': " + memo_problem_);
    return;
  }
  // dBASE III tables (0x03, 0x83) use terminated 512-byte blocks; every other dBASE version uses
  // the dBASE IV layout.
  const TMemoLayout layout = foxpro_ ? TMemoLayout::mlFoxPro
                             : (version_ == 0x83 || version_ == 0x03) ? TMemoLayout::mlDbase3
                                                                      : TMemoLayout::mlDbase4;
  try {
    memo_ = std::make_unique<TDbfMemoFile>(std::move(f), layout);
  } catch (const ESourceError& e) {
    // A damaged memo header is downgraded to a warning the same way as a missing file.
    memo_problem_ = std::string(e.what()) + "; memo values are read as NULL";
    Warn(memo_problem_);
  }
}

// --- Level 7 field properties ---------------------------------------------------------

void TDbfTableReader::ReadLevel7Properties(const std::vector<std::uint8_t>& header, std::size_t at) {
  // Needs at least the 16-byte block head. Descriptors of 15 bytes start at the offset in its
  // bytes 2-3, and both that offset and each data offset count from the block start.
  if (at + 16 > header.size()) return;
  const std::uint8_t* p = header.data() + at;
  const std::size_t available = header.size() - at;
  const unsigned count = Le16(p);
  const unsigned start = Le16(p + 2);
  constexpr std::size_t kDescriptor = 15;
  // Property values go through the record decoder, whose warnings speak of
  // records: keep the table's warnings apart and drop the decoder's.
  std::vector<std::string> kept = TakeWarnings();
  auto warn = [&](const std::string& problem) {
    kept.push_back("Table '" + file_->Path().string() + "': field properties " + problem + "; ignored");
  };
  // TakeWarnings above moves the earlier warnings into kept. On every return path this destructor
  // discards the warnings DecodeField raised and puts kept back, the new property problems
  // included.
  struct TRestore {
    TDbfTableReader& reader;
    std::vector<std::string>& kept;
    ~TRestore() {
      reader.TakeWarnings();
      for (auto& w : kept) reader.Warn(std::move(w));
    }
  } restore{*this, kept};
  // A zero count with a start past the header is accepted without a warning.
  if (start + static_cast<std::size_t>(count) * kDescriptor > available) {
    if (count != 0) warn("list more descriptors than the header holds");
    return;  // restore puts the warnings back
  }
  std::vector<TSourceValue> scratch(1);
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t* d = p + start + i * kDescriptor;
    const unsigned field_no = Le16(d + 2);
    const unsigned property = d[4];
    const unsigned data_offset = Le16(d + 11);
    const unsigned data_length = Le16(d + 13);
    if (field_no == 0 || field_no > fields_.size()) {
      warn("name the field number " + std::to_string(field_no));
      continue;
    }
    // Property 1 is required, 2 the minimum, 3 the maximum and 4 the default.
    if (property < 1 || property > 4) continue;  // database constraints and others: not checks
    if (data_offset + static_cast<std::size_t>(data_length) > available) {
      warn("point past the header");
      continue;
    }
    // All properties of one field accumulate in a single check.
    auto it = std::find_if(checks_.begin(), checks_.end(), [&](const VCHKDesc& c) { return c.iFldNum == field_no; });
    if (it == checks_.end()) {
      checks_.emplace_back();
      checks_.back().iFldNum = static_cast<std::uint16_t>(field_no);
      it = checks_.end() - 1;
    }
    VCHKDesc& check = *it;
    const TField& f = fields_[field_no - 1];
    TSourceFieldDef& def = defs_[field_no - 1];
    const std::uint8_t* data = p + data_offset;
    if (property == 1) {
      // An empty required value counts as set.
      check.bRequired = (data_length == 0 || data[0] != 0) ? 1 : 0;
      def.Required = check.bRequired != 0;
      continue;
    }
    // The value is stored as in a record: decode it through a one-field
    // record image.
    std::vector<std::uint8_t> image(f.offset + f.length, ' ');
    // The image is blank up to the field's end and holds the value at f.offset, cut to the field
    // length, so DecodeField reads it as it would a record.
    std::memcpy(image.data() + f.offset, data, std::min<std::size_t>(data_length, f.length));
    TSourceValue& v = scratch[0];
    DecodeField(f, image.data(), v);
    auto& buffer = property == 2 ? check.aMinVal : property == 3 ? check.aMaxVal : check.aDefVal;
    std::uint16_t& has = property == 2 ? check.bHasMinVal : property == 3 ? check.bHasMaxVal : check.bHasDefVal;
    // A value that decodes to NULL, such as blank text or a blank number, leaves the check without
    // that value.
    if (v.IsNull()) continue;
    has = kValuePresent;
    buffer.fill(0);
    switch (def.DataType) {
      case ftString: case ftFixedChar: {
        const std::string& s = v.AsBytes();
        // Text is cut to 255 bytes so the zero-filled buffer keeps its terminator.
        std::memcpy(buffer.data(), s.data(), std::min<std::size_t>(s.size(), buffer.size() - 1));
        break;
      }
      case ftSmallint: { std::int16_t x = static_cast<std::int16_t>(v.AsInteger()); std::memcpy(buffer.data(), &x, 2); break; }
      case ftInteger: case ftAutoInc: { std::int32_t x = static_cast<std::int32_t>(v.AsInteger()); std::memcpy(buffer.data(), &x, 4); break; }
      case ftBoolean: { std::int32_t x = v.AsBoolean() ? 1 : 0; std::memcpy(buffer.data(), &x, 4); break; }
      case ftFloat: case ftCurrency: {
        // A field planned as a float may still hold an integer value, so both kinds are accepted.
        double x = v.Kind() == TValueKind::vkInteger ? static_cast<double>(v.AsInteger()) : v.AsFloat();
        std::memcpy(buffer.data(), &x, 8);
        break;
      }
      case ftDate: { DBIDATE x = v.AsDateTime().Days; std::memcpy(buffer.data(), &x, 4); break; }
      case ftDateTime: {
        // Day 2 at 01:00 gives 2 * 86400000 + 3600000 = 176400000.
        TIMESTAMP x = static_cast<double>(v.AsDateTime().Days) * kMsecsPerDay + v.AsDateTime().Msecs;
        std::memcpy(buffer.data(), &x, 8);
        break;
      }
      // Other types have no native value format here, so the value is dropped.
      default: has = kValueNone; break;
    }
  }
  // A check left with nothing set, for instance one whose values were all NULL, is removed.
  checks_.erase(std::remove_if(checks_.begin(), checks_.end(),
                               [](const VCHKDesc& c) {
                                 return !c.bRequired && !c.bHasMinVal && !c.bHasMaxVal && !c.bHasDefVal;
                               }),
                checks_.end());
}

// --- Indexes and the database container ----------------------------------------------------

std::map<std::string, std::string> TDbfTableReader::ContainerLongNames() {
  std::map<std::string, std::string> names;
  if (dbc_backlink_.empty()) return names;
  std::string link = dbc_backlink_;
  std::replace(link.begin(), link.end(), '\\', '/');
  // Only the file name of the backlink is used, looked up case-insensitively in the table's own
  // folder.
  const std::filesystem::path dbc =
      FindFileNoCase(file_->Path().parent_path(), std::filesystem::path(link).filename().string());
  if (dbc.empty()) {
    Warn("Table '" + file_->Path().string() + "': database container " + dbc_backlink_ +
         " not found; long field names in index keys stay unresolved");
    return names;
  }
  try {
    // Opened plain, so the container's own indexes and containers are not read.
    TDbfTableReader container(TReaderOptions{.Path = dbc}, true);
    auto column = [&](const char* name) {
      for (std::size_t i = 0; i < container.defs_.size(); ++i)
        if (EqualsNoCase(container.defs_[i].Name, name)) return static_cast<int>(i);
      return -1;
    };
    const int id = column("OBJECTID"), parent = column("PARENTID"), type = column("OBJECTTYPE"),
              object = column("OBJECTNAME");
    // A container without these columns yields no names and no warning.
    if (id < 0 || parent < 0 || type < 0 || object < 0) return names;
    std::vector<TSourceValue> row(container.defs_.size());
    std::int64_t table_id = -1;
    std::vector<std::string> long_names;
    const std::string stem = UpperAscii(file_->Path().stem().string());
    auto text = [&](int i) { return UpperAscii(TrimBlanks(row[static_cast<std::size_t>(i)].AsBytes())); };
    container.Rewind();
    // The table row is found by its object name matching this file's stem; field rows then count
    // only if their parent id is that row's id and they come after it in the file, in the order of
    // the table's fields.
    while (container.ReadNext(row)) {
      if (text(type) == "TABLE" && text(object) == stem) table_id = row[static_cast<std::size_t>(id)].AsInteger();
      else if (text(type) == "FIELD" && table_id >= 0 && row[static_cast<std::size_t>(parent)].AsInteger() == table_id)
        long_names.push_back(text(object));
    }
    // Long names are paired with the table's fields by position. Only a long name that starts
    // with, yet differs from, the stored field name is mapped, so CUSTOMERNAME over field
    // CUSTOMERNA maps to CUSTOMERNA.
    for (std::size_t i = 0; i < long_names.size() && i < defs_.size(); ++i) {
      const std::string field = UpperAscii(defs_[i].Name);
      // The table holds the long name cut to its 10-character field name.
      if (long_names[i] != field && long_names[i].compare(0, field.size(), field) == 0)
        names.emplace(long_names[i], defs_[i].Name);
    }
  } catch (const ESourceError& e) {
    Warn(std::string(e.what()) + " (database container); long field names in index keys stay unresolved");
  }
  return names;
}

void TDbfTableReader::ReadIndexes() {
  TDbfIndexInput input;
  input.Table = file_->Path();
  input.FoxPro = foxpro_;
  for (const auto& d : defs_) input.FieldNames.push_back(d.Name);
  input.LongNames = ContainerLongNames();
  std::vector<std::string> warnings;
  indexes_ = ReadDbfIndexes(input, warnings);
  for (auto& w : warnings) Warn(std::move(w));
}

// --- Records ------------------------------------------------------------------------------

std::int32_t TDbfTableReader::RecordCount() {
  // Counts non-deleted records in one pass through the buffer and caches the result; next_ is
  // saved and restored so a read in progress continues, refilling its buffer when it has moved.
  if (live_records_ >= 0) return live_records_;
  std::uint32_t saved_next = next_;
  std::int64_t live = 0;
  std::uint8_t flag;
  for (std::uint32_t r = 0; r < stored_records_; ++r) {
    if (r < buffer_first_ || r >= buffer_first_ + buffer_count_) {
      next_ = r;
      if (!FillBuffer()) break;
    }
    flag = buffer_[static_cast<std::size_t>(r - buffer_first_) * record_length_];
    // Only '*' marks a deleted record, as in ReadNext.
    if (flag != '*') ++live;
  }
  next_ = saved_next;
  live_records_ = static_cast<std::int32_t>(std::min<std::int64_t>(live, INT32_MAX));
  return live_records_;
}

// Before a count exists, the stored count with deleted records included stands in.
std::int32_t TDbfTableReader::RecordCountEstimate() {
  if (live_records_ >= 0) return live_records_;
  return static_cast<std::int32_t>(std::min<std::uint32_t>(stored_records_, INT32_MAX));
}

void TDbfTableReader::Rewind() {
  next_ = 0;
  // A pass started here may set the live count when it reaches the end.
  counting_ = true;
  counted_live_ = 0;
}

bool TDbfTableReader::FillBuffer() {
  const std::uint32_t per_buffer = static_cast<std::uint32_t>(buffer_.size() / record_length_);
  // count is limited by the buffer and the records left; a short read keeps only the whole records
  // that arrived.
  const std::uint32_t count = std::min(per_buffer, stored_records_ - next_);
  if (count == 0) return false;
  const std::size_t bytes = static_cast<std::size_t>(count) * record_length_;
  const std::size_t got = file_->ReadAt(header_length_ + static_cast<std::uint64_t>(next_) * record_length_,
                                        {buffer_.data(), bytes});
  buffer_first_ = next_;
  buffer_count_ = static_cast<std::uint32_t>(got / record_length_);
  return buffer_count_ > 0;
}

bool TDbfTableReader::ReadNext(std::span<TSourceValue> values) {
  while (next_ < stored_records_) {
    if (next_ < buffer_first_ || next_ >= buffer_first_ + buffer_count_) {
      if (!FillBuffer()) {
        // The file ended before the stored count, so the count is lowered and the cached live
        // count forgotten.
        stored_records_ = next_;  // the file shrank under us
        live_records_ = -1;
        break;
      }
    }
    const std::uint8_t* record = buffer_.data() + static_cast<std::size_t>(next_ - buffer_first_) * record_length_;
    ++next_;
    // Deleted records are skipped without decoding.
    if (record[0] == '*') continue;
    ++counted_live_;
    const std::uint8_t* flags = null_flags_offset_ >= 0 ? record + null_flags_offset_ : nullptr;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const TField& f = fields_[i];
      // A set null bit makes the value NULL without decoding.
      if (flags && f.null_bit >= 0 && (flags[f.null_bit >> 3] >> (f.null_bit & 7) & 1)) {
        values[i].SetNull();
        continue;
      }
      DecodeField(f, record, values[i]);
      if (flags && f.varlength_bit >= 0 && (flags[f.varlength_bit >> 3] >> (f.varlength_bit & 7) & 1) &&
          !values[i].IsNull()) {
        std::string& bytes = values[i].MutableBytes();
        // When its length bit is set, the last byte of a V or Q field holds the used length: a
        // 10-byte field ending in byte 4 keeps 4 bytes. A length of the field's size or more
        // cannot be.
        const std::size_t actual = static_cast<std::uint8_t>(record[f.offset + f.length - 1]);
        if (actual >= f.length) {
          BadValue(f, "variable length " + std::to_string(actual) + " exceeds the field");
          values[i].SetNull();
        } else {
          bytes.resize(actual);
        }
      }
    }
    return true;
  }
  // A pass from the first record to the last has counted the live ones.
  if (counting_ && live_records_ < 0)
    live_records_ = static_cast<std::int32_t>(std::min<std::int64_t>(counted_live_, INT32_MAX));
  // Cleared so that a later pass not started by Rewind cannot set the live count.
  counting_ = false;
  return false;
}

std::vector<std::filesystem::path> TDbfTableReader::RecordFiles() const {
  std::vector<std::filesystem::path> files{file_->Path()};
  if (memo_) files.push_back(memo_->Path());
  return files;
}

std::string TDbfTableReader::HeaderStamp() const {
  // The last-update date and record count (bytes 1 to 7), which change when the table is written.
  return ReadFileBytes(file_->Path(), kDbfOffLastUpdate, kDbfOffHeaderLength - kDbfOffLastUpdate);
}

void TDbfTableReader::BadValue(const TField& f, const std::string& problem) {
  // next_ has already moved past the record, so it is that record's 1-based number.
  Warn("Table '" + file_->Path().string() + "', record " + std::to_string(next_) + ", field " + f.name + ": " +
       problem + "; read as NULL");
}

void TDbfTableReader::ReadMemo(const TField& f, std::uint32_t block, TSourceValue& value) {
  if (!memo_) {
    value.SetNull();
    return;
  }
  // Text and byte memos fill different buffers of the value.
  std::string& out = f.decode == TDecode::dMemoText ? value.TextBuffer() : value.BytesBuffer();
  std::string problem = memo_->Read(block, out);
  if (!problem.empty()) {
    BadValue(f, problem + " (" + memo_->Path().filename().string() + ")");
    value.SetNull();
  } else if (out.empty()) {
    value.SetNull();  // an empty memo is no memo, as block 0 is
  }
}

namespace {

// Text is cut at a NUL byte; a varchar keeps every byte (ReadNext cuts it
// to its stored length).
void DecodeText(const TDbfTableReader::TField& f, const std::uint8_t* p, TSourceValue& value) {
  const std::size_t n = f.length;
  const void* nul = std::memchr(p, 0, n);
  const std::size_t len = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p) : n;
  if (f.decode == TDecode::dVarText) value.SetText({reinterpret_cast<const char*>(p), n});
  else value.SetText({reinterpret_cast<const char*>(p), len});
}

void DecodeBytes(const TDbfTableReader::TField& f, const std::uint8_t* p, TSourceValue& value) {
  value.SetBytes({reinterpret_cast<const char*>(p), f.length});
}

void DecodeLogical(const std::uint8_t* p, TSourceValue& value) {
  switch (p[0]) {
    case 'T': case 't': case 'Y': case 'y': value.SetBoolean(true); return;
    case 'F': case 'f': case 'N': case 'n': value.SetBoolean(false); return;
    default: value.SetNull(); return;  // '?', blank: not set
  }
}

// Level 7 stores the integer big-endian with the sign bit flipped; all zeros is NULL. 0x80000001
// gives 1 and 0x7FFFFFFF gives -1.
void DecodeLong7(const std::uint8_t* p, TSourceValue& value) {
  const std::uint32_t raw = Be32(p);
  if (raw == 0) value.SetNull();
  else value.SetInteger(static_cast<std::int32_t>(raw ^ 0x80000000u));
}

void DecodeDouble7(const std::uint8_t* p, TSourceValue& value) {
  std::uint64_t raw = Be64(p);
  if (raw == 0) {
    value.SetNull();
    return;
  }
  // Stored positives have the sign bit set and are restored by clearing it; stored negatives are
  // inverted bits. 1.0 is stored as 0xBFF0000000000000 and -1.0 as 0x400FFFFFFFFFFFFF.
  raw = (raw & 0x8000000000000000ull) ? raw ^ 0x8000000000000000ull : ~raw;
  value.SetFloat(std::bit_cast<double>(raw));
}

void DecodeVfpInteger(const std::uint8_t* p, TSourceValue& value) {
  value.SetInteger(static_cast<std::int32_t>(Le32(p)));
}

void DecodeVfpDouble(const std::uint8_t* p, TSourceValue& value) {
  value.SetFloat(std::bit_cast<double>(Le64(p)));
}

void DecodeVfpCurrency(const std::uint8_t* p, TSourceValue& value) {
  // Currency is a 64-bit integer scaled by 10000: 12345 gives 1.2345.
  value.SetFloat(static_cast<double>(static_cast<std::int64_t>(Le64(p))) / 10000.0);
}

}  // namespace

void TDbfTableReader::DecodeField(const TField& f, const std::uint8_t* record, TSourceValue& value) {
  const std::uint8_t* p = record + f.offset;
  switch (f.decode) {
    case TDecode::dText:
    case TDecode::dVarText: DecodeText(f, p, value); return;
    case TDecode::dVarBytes:
    case TDecode::dRaw: DecodeBytes(f, p, value); return;
    case TDecode::dAlwaysNull: value.SetNull(); return;
    case TDecode::dNumberInt:
    case TDecode::dNumberFloat: DecodeNumber(f, p, value); return;
    case TDecode::dDate: DecodeDate(f, p, value); return;
    case TDecode::dLogical: DecodeLogical(p, value); return;
    case TDecode::dMemoText:
    case TDecode::dMemoBytes: DecodeMemo(f, p, value); return;
    case TDecode::dLong7: DecodeLong7(p, value); return;
    case TDecode::dDouble7: DecodeDouble7(p, value); return;
    case TDecode::dStamp7: DecodeStamp7(f, p, value); return;
    case TDecode::dVfpInteger: DecodeVfpInteger(p, value); return;
    case TDecode::dVfpDouble: DecodeVfpDouble(p, value); return;
    case TDecode::dVfpCurrency: DecodeVfpCurrency(p, value); return;
    case TDecode::dVfpDateTime: DecodeVfpDateTime(f, p, value); return;
  }
}

void TDbfTableReader::DecodeNumber(const TField& f, const std::uint8_t* p, TSourceValue& value) {
  const std::size_t n = f.length;
  // A blank or NUL-filled field is NULL, not zero.
  if (AllBytes(p, n, ' ', 0)) {
    value.SetNull();
    return;
  }
  std::string_view text(reinterpret_cast<const char*>(p), n);
  text = TrimBlanks(text);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  // Integer plans try plain digits first; anything else, such as "1.0" or "1,000", goes to
  // ParseNumber and must then be whole.
  if (f.decode == TDecode::dNumberInt) {
    // Fast path: optional sign and digits.
    std::int64_t v = 0;
    bool negative = false, ok = !text.empty();
    std::size_t i = 0;
    if (ok && (text[0] == '-' || text[0] == '+')) negative = text[i++] == '-';
    if (i == text.size()) ok = false;
    for (; ok && i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') ok = false;
      else v = v * 10 + (text[i] - '0');
    }
    if (ok) {
      value.SetInteger(negative ? -v : v);
      return;
    }
  }
  double d;
  if (!ParseNumber(text, d)) {
    // A field of '*' (blanks allowed) is how xBase writes a value too wide for the field; it reads
    // as NULL without a warning.
    if (AllBytes(p, n, '*', ' ')) value.SetNull();  // overflow marker of xBase
    else {
      BadValue(f, "\"" + std::string(text) + "\" is not a number");
      value.SetNull();
    }
    return;
  }
  if (f.decode == TDecode::dNumberInt) {
    // 9.2e18 lies below the int64 maximum, so the cast stays in range.
    if (d != std::floor(d) || std::fabs(d) > 9.2e18) {
      BadValue(f, "\"" + std::string(text) + "\" is not an integer");
      value.SetNull();
      return;
    }
    value.SetInteger(static_cast<std::int64_t>(d));
  } else {
    value.SetFloat(d);
  }
}

void TDbfTableReader::DecodeDate(const TField& f, const std::uint8_t* p, TSourceValue& value) {
  const std::size_t n = f.length;
  // Blanks, NULs or all zero digits mean an empty date.
  if (AllBytes(p, n, ' ', 0, '0')) {
    value.SetNull();
    return;
  }
  std::int32_t parts[3] = {0, 0, 0};
  const int widths[3] = {4, 2, 2};
  int pos = 0;
  // The text is four digits of year, then two of month and two of day; any non-digit makes it not
  // a date.
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < widths[k]; ++j, ++pos) {
      const std::uint8_t c = p[pos];
      if (c < '0' || c > '9') {
        BadValue(f, "\"" + std::string(reinterpret_cast<const char*>(p), n) + "\" is not a date");
        value.SetNull();
        return;
      }
      parts[k] = parts[k] * 10 + (c - '0');
    }
  if (!IsValidDate(parts[0], parts[1], parts[2])) {
    BadValue(f, "\"" + std::string(reinterpret_cast<const char*>(p), n) + "\" is not a date");
    value.SetNull();
    return;
  }
  value.SetDateTime({EncodeDayNumber(parts[0], parts[1], parts[2]), 0});
}

void TDbfTableReader::DecodeMemo(const TField& f, const std::uint8_t* p, TSourceValue& value) {
  const std::size_t n = f.length;
  std::uint32_t block = 0;
  // A 4-byte field holds the block as a binary integer; a 10-byte one holds it as digits padded
  // with blanks or NULs.
  if (n == 4) {
    block = Le32(p);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t c = p[i];
      if (c == ' ' || c == 0) continue;
      // The limit keeps block * 10 + 9 within uint32: 429496728 * 10 + 9 = 4294967289.
      if (c < '0' || c > '9' || block > 429496728u) {
        BadValue(f, "memo block number \"" + std::string(reinterpret_cast<const char*>(p), n) + "\" is not a number");
        value.SetNull();
        return;
      }
      block = block * 10 + (c - '0');
    }
  }
  // Block 0 is the memo file's header, so it means no memo.
  if (block == 0) {
    value.SetNull();
    return;
  }
  ReadMemo(f, block, value);
}

void TDbfTableReader::DecodeStamp7(const TField& f, const std::uint8_t* p, TSourceValue& value) {
  const std::size_t n = f.length;
  const std::uint64_t raw = Be64(p);
  const double ms = std::bit_cast<double>(raw);
  if (raw == 0) {
    value.SetNull();
    return;
  }
  // Negative, non-finite or too large values are rejected before rounding to whole milliseconds.
  if (!std::isfinite(ms) || ms < 0 || ms > 3.2e14) {
    BadValue(f, "timestamp bytes " + Hex(p, n) + " are out of range");
    value.SetNull();
    return;
  }
  const auto whole = static_cast<std::int64_t>(std::llround(ms));
  // 90000000 ms gives day 1 and 3600000 ms into it.
  value.SetDateTime({static_cast<std::int32_t>(whole / kMsecsPerDay), static_cast<std::int32_t>(whole % kMsecsPerDay)});
}

void TDbfTableReader::DecodeVfpDateTime(const TField& f, const std::uint8_t* p, TSourceValue& value) {
  const std::size_t n = f.length;
  const std::uint32_t julian = Le32(p), ms = Le32(p + 4);
  // A zero day or a blank field is an empty value.
  if (julian == 0 || AllBytes(p, n, ' ')) {
    value.SetNull();
    return;
  }
  // The first word is a Julian day number and the second milliseconds since midnight; subtracting
  // kJulianDayOfDay0 gives the day number, so Julian 1721426 gives day 1.
  if (julian <= static_cast<std::uint32_t>(kJulianDayOfDay0) || julian > 5373484u || ms >= static_cast<std::uint32_t>(kMsecsPerDay)) {
    BadValue(f, "date-time bytes " + Hex(p, n) + " are out of range");
    value.SetNull();
    return;
  }
  value.SetDateTime({static_cast<std::int32_t>(julian) - kJulianDayOfDay0, static_cast<std::int32_t>(ms)});
}

}  // namespace gavrix::bde
