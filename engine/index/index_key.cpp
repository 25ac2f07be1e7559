/*
 * Builds, compares and bounds the byte keys of a table's B-trees. TIndexKey::Create resolves each
 * descriptor field to a type, a key width and record offsets, and lays the fields out one after
 * another as a flag byte followed by a fixed-width value. BuildKey fills that layout from a record
 * image, writing numbers big-endian with sign handling so that unsigned byte order matches value
 * order, and ends non-unique keys with the record ID. CompareKeys compares plain bytes when no
 * field is descending and no string is collated, and otherwise walks the fields. Fill, MinimumKey,
 * MaximumKey and PartialLength give bounds and prefix lengths for range searches.
 */
#include "engine/index/index_key.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "engine/core/data_engine.h"
#include "platform/nls/locale_compare.h"
#include "platform/nls/nls_locale.h"

namespace gavrix {

namespace {

// Slot 0 is reported as "Primary" whatever name its descriptor holds.
std::string IndexNameForErrors(const TIndexDescriptor& d, std::size_t slot) {
  return slot == 0 ? std::string("Primary") : d.IndexName;
}

// Numeric, date and time types get fixed widths; BCD is stored as an 8-byte scaled integer, and
// every other type keeps its physical size.
std::uint16_t KeyWidth(std::uint8_t type, std::uint16_t physical_size) {
  switch (type) {
    case kTypeDate:
    case kTypeInteger:
    case kTypeTime:
      return 4;
    case kTypeSmallInt:
    case kTypeBoolean:
    case kTypeWord:
      return 2;
    case kTypeFloat:
    case kTypeTimestamp:
    case kTypeLargeInt:
    case kTypeBcd:
      return 8;
    default:
      return physical_size;
  }
}

// Writes the low `width` bytes of v, most significant first, so bytewise comparison follows
// numeric order; for example 0x0102 with width 2 gives 01 02.
void PutBigEndian(std::uint64_t v, std::size_t width, std::uint8_t* out) noexcept {
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
}

template <typename T>
T Load(const std::uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);  // little-endian host, like the file format
  return v;
}

}  // namespace

// Flipping the sign bit maps signed order onto unsigned order: -1 becomes 0x7FFFFFFF, 0 becomes
// 0x80000000 and 1 becomes 0x80000001.
void EncodeInt32Key(std::int32_t v, std::uint8_t* out) noexcept {
  PutBigEndian(static_cast<std::uint32_t>(v) ^ 0x80000000u, 4, out);
}

void EncodeInt64Key(std::int64_t v, std::uint8_t* out) noexcept {
  PutBigEndian(static_cast<std::uint64_t>(v) ^ 0x8000000000000000ull, 8, out);
}

// Worked example: -1.0 (0xBFF0000000000000) becomes 0x400FFFFFFFFFFFFF, 0.0 becomes
// 0x8000000000000000 and 1.0 becomes 0xBFF0000000000000, so the bytes sort -1 < 0 < 1.
void EncodeDoubleKey(double v, std::uint8_t* out) noexcept {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  constexpr std::uint64_t kSign = 0x8000000000000000ull;
  // Non-negative values and -0.0 (which equals 0.0): sign bit set; negative
  // values: every bit inverted, so larger magnitudes sort lower.
  bits = ((bits & kSign) == 0 || bits == kSign) ? (bits | kSign) : ~bits;
  PutBigEndian(bits, 8, out);
}

// Byte 0 must be nonzero, byte 1 holds the scale in its low six bits and the sign in its top bit,
// and bytes 2..17 hold 32 digits with the high nibble first; nibbles above 9 count as 9. For scale
// 2 with digits 12345 (123.45), two multiplications by 10 give 1234500.
std::int64_t BcdToTenThousandths(std::span<const std::uint8_t> bcd) noexcept {
  // Input shorter than 18 bytes, or with byte 0 equal to zero, yields 0.
  if (bcd.size() < 18 || bcd[0] == 0) return 0;
  unsigned scale = bcd[1] & 0x3F;
  bool negative = (bcd[1] & 0x80) != 0;
  __int128 digits = 0;
  for (std::size_t i = 2; i < 18; ++i) {
    digits = digits * 10 + std::min(bcd[i] >> 4, 9);
    digits = digits * 10 + std::min(bcd[i] & 15, 9);
  }
  // 32 digits fit easily; rescale to four decimal places.
  if (scale <= 4) {
    for (unsigned i = scale; i < 4; ++i) digits *= 10;
  } else {
    __int128 divisor = 1;
    for (unsigned i = 4; i < scale && i < 40; ++i) divisor *= 10;
    // A divisor of 2^120 is larger than any 32-digit value, so these scales round to 0.
    if (scale >= 40) divisor = static_cast<__int128>(1) << 120;
    __int128 q = digits / divisor, r = digits % divisor;
    // Rounds half to even. With scale 5 and digits 123455, q is 12345 and r is 5 against a divisor
    // of 10; because q is odd, the result is 12346.
    if (2 * r > divisor || (2 * r == divisor && (q & 1) != 0)) ++q;
    digits = q;
  }
  constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
  // Values outside the int64 range clamp to its minimum or maximum.
  if (negative) return digits > kMax + 1 ? std::numeric_limits<std::int64_t>::min() : static_cast<std::int64_t>(-digits);
  return digits > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(digits);
}

// ---------------------------------------------------------------------------

std::size_t TIndexKey::ComputeKeyLength(const TIndexDescriptor& d, std::size_t slot, const TFieldResolver& fields) {
  if (slot == kTextIndexSlot) return kTextIndexKeyLength;
  std::size_t length = 0;
  for (std::size_t i = 0; i < d.KeyFieldCount(); ++i) {
    std::int16_t number = d.FieldNumbers[i];
    if (number == kRecordIDField) {
      // Each key part is its value width plus one flag byte: 4 + 1 for the record ID and 16 + 1
      // for the record hash.
      length += 5;
    } else if (number == kRecordHashField) {
      length += 17;
    } else {
      auto f = fields ? fields(number) : std::nullopt;
      // A field the resolver cannot supply yields 0 instead of a length.
      if (!f) return 0;
      length += KeyWidth(f->Type, f->PhysicalSize) + 1u;
    }
  }
  // This matches the layout Create builds, including the record-ID suffix for non-unique keys.
  return length + (d.Unique ? 0 : kRecordIDSuffixLength);
}

TIndexKey TIndexKey::Create(const TIndexDescriptor& d, std::size_t slot, const TFieldResolver& resolve,
                            std::size_t record_size, std::uint32_t locale_id, std::uint32_t page_size,
                            std::string_view table_name) {
  TIndexKey key;
  key.text_ = slot == kTextIndexSlot;
  // A full-text key is never treated as unique, whatever the descriptor says.
  key.unique_ = !key.text_ && d.Unique;
  key.case_insensitive_ = d.CaseInsensitive;
  key.locale_id_ = locale_id;
  key.locale_ = &platform::LocaleOrAnsi(locale_id);
  const std::string index_name = IndexNameForErrors(d, slot);
  auto raise = [&](std::uint16_t code, std::string field = {}) {
    Engine().RaiseError(TErrorInfo{.ErrorCode = code,
                                   .ErrorTableName = std::string(table_name),
                                   .ErrorFieldName = std::move(field),
                                   .ErrorIndexName = index_name});
  };

  std::size_t p = 0;
  for (std::size_t i = 0; i < d.KeyFieldCount(); ++i) {
    TField f;
    f.FieldNumber = d.FieldNumbers[i];
    f.Descending = d.DescFlags[i];
    if (f.FieldNumber == kRecordIDField) {
      f.Type = kTypeInteger, f.Width = 4, f.ValueOffset = kRecordIDRecordOffset;
    } else if (f.FieldNumber == kRecordHashField) {
      f.Type = kTypeBytes, f.Width = 16, f.ValueOffset = kRecordHashRecordOffset;
    } else {
      auto source = resolve ? resolve(f.FieldNumber) : std::nullopt;
      if (!source) raise(GAVRIX_INVALIDIDXDESC, std::to_string(f.FieldNumber));
      // The full-text index accepts string fields and blobs of subtype 22; other indexes accept
      // any type except blob.
      bool allowed = key.text_ ? (source->Type == kTypeString || (source->Type == kTypeBlob && source->SubType == 22))
                               : source->Type != kTypeBlob;
      if (!allowed) raise(GAVRIX_SEARCHCOLREQD, source->Name);
      // The null byte and the value must both lie inside the record; for example, NullOffset 10
      // with physical size 20 needs record_size of at least 31.
      if (std::size_t{source->NullOffset} + 1 + source->PhysicalSize > record_size) {
        raise(GAVRIX_INVALIDIDXDESC, std::to_string(f.FieldNumber));
      }
      f.Type = source->Type;
      f.Width = KeyWidth(source->Type, source->PhysicalSize);
      f.NullOffset = source->NullOffset;
      f.ValueOffset = source->NullOffset + 1u;
      // BcdToTenThousandths reads 18 bytes, so a shorter BCD field cannot be indexed.
      if (f.Type == kTypeBcd && source->PhysicalSize < 18) raise(GAVRIX_INVALIDIDXDESC, source->Name);
    }
    f.IsString = f.Type == kTypeString;
    f.KeyOffset = static_cast<std::uint16_t>(std::min<std::size_t>(p, 0xFFFF));
    p += f.Width + 1u;
    // Full-text source fields still advance p, but they add no key part.
    if (key.text_) continue;  // text-index fields are sources of words, not key parts
    key.fields_.push_back(f);
    // A descending field, or a string under any locale other than ANSI standard, rules out
    // whole-key byte comparison.
    if (f.Descending || (f.IsString && locale_id != platform::kAnsiStandardLocale)) key.plain_bytes_ = false;
  }
  if (key.text_) {
    key.key_length_ = kTextIndexKeyLength;
    key.plain_bytes_ = locale_id == platform::kAnsiStandardLocale;
    if (d.KeyLength != kTextIndexKeyLength) raise(GAVRIX_HEADERCORRUPT);
    return key;
  }
  std::size_t length = p + (key.unique_ ? 0 : kRecordIDSuffixLength);
  if (!KeyLengthFits(length, key.unique_, page_size)) raise(GAVRIX_INVALIDKEY);
  // A stored KeyLength of 0 accepts any length; any other value that differs from the computed
  // layout counts as header corruption.
  if (d.KeyLength != 0 && d.KeyLength != length) raise(GAVRIX_HEADERCORRUPT);
  key.key_length_ = length;
  return key;
}

void TIndexKey::BuildKey(std::span<const std::uint8_t> record, std::uint8_t* key) const {
  // Zeroing first leaves string bytes after the terminator, and any unused bytes, at 0.
  std::memset(key, 0, key_length_);
  for (const TField& f : fields_) {
    std::uint8_t* out = key + f.KeyOffset;
    const std::uint8_t* in = record.data() + f.ValueOffset;
    // The flag byte is 1 when the field has no null byte or its null byte is nonzero, and 0
    // otherwise.
    out[0] = (f.NullOffset < 0 || record[f.NullOffset] != 0) ? 0x01 : 0x00;
    ++out;
    switch (f.Type) {
      case kTypeString: {
        // Copies up to the first NUL within the width; case-insensitive keys are then upper-cased
        // in place by the locale.
        const void* zero = std::memchr(in, 0, f.Width);
        std::size_t n = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - in) : f.Width;
        std::memcpy(out, in, n);
        if (case_insensitive_) locale_->UpperCase(reinterpret_cast<char*>(out), n);
        break;
      }
      case kTypeDate:
      case kTypeInteger:
      case kTypeTime:
        EncodeInt32Key(Load<std::int32_t>(in), out);
        break;
      case kTypeSmallInt:
        // Same sign flip as EncodeInt32Key, at 16 bits.
        PutBigEndian(static_cast<std::uint16_t>(Load<std::int16_t>(in)) ^ 0x8000u, 2, out);
        break;
      case kTypeBoolean:
      case kTypeWord:
        PutBigEndian(Load<std::uint16_t>(in), 2, out);
        break;
      case kTypeLargeInt:
        EncodeInt64Key(Load<std::int64_t>(in), out);
        break;
      case kTypeFloat:
      case kTypeTimestamp:
        EncodeDoubleKey(Load<double>(in), out);
        break;
      case kTypeBcd:
        EncodeInt64Key(BcdToTenThousandths({in, 18}), out);
        break;
      default:
        std::memcpy(out, in, f.Width);
        break;
    }
  }
  // The record ID fills the last 4 bytes and is sign-flipped, so duplicate keys stay ordered by
  // record ID.
  if (!unique_) EncodeInt32Key(Load<std::int32_t>(record.data() + kRecordIDRecordOffset), key + key_length_ - 4);
}

void TIndexKey::BuildTextKey(std::int16_t field_number, std::string_view word, std::int32_t record_id,
                             std::uint8_t* key) const {
  std::memset(key, 0, kTextIndexKeyLength);
  // Full-text layout: byte 0 is 1, then the field number big-endian, the word cut to
  // kTextWordLength and always upper-cased, then the encoded record ID.
  key[0] = 0x01;
  PutBigEndian(static_cast<std::uint16_t>(field_number), 2, key + 1);
  std::size_t n = std::min(word.size(), kTextWordLength);
  std::memcpy(key + kTextWordOffset, word.data(), n);
  locale_->UpperCase(reinterpret_cast<char*>(key + kTextWordOffset), n);
  EncodeInt32Key(record_id, key + kTextRecordIDOffset);
}

int TIndexKey::CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) const {
  // Callers may pass a prefix length to compare only the leading parts; it is clamped to the key
  // length.
  n = std::min(n, key_length_);
  if (plain_bytes_) return platform::CompareBytes(a, b, n);
  if (text_) {
    // Full-text keys compare the bytes before the word as bytes, then the word by the locale, then
    // the record ID as bytes.
    if (int r = platform::CompareBytes(a, b, std::min<std::size_t>(n, kTextWordOffset))) return r;
    if (n <= kTextWordOffset) return 0;
    std::size_t m = std::min(n - kTextWordOffset, kTextWordLength);
    auto word = [m](const std::uint8_t* k) {
      return std::string_view(reinterpret_cast<const char*>(k + kTextWordOffset), m);
    };
    if (int r = locale_->Compare(word(a), word(b), false, m)) return r;
    if (n <= kTextRecordIDOffset) return 0;
    return platform::CompareBytes(a + kTextRecordIDOffset, b + kTextRecordIDOffset, n - kTextRecordIDOffset);
  }
  const bool collate = locale_id_ != platform::kAnsiStandardLocale;
  std::size_t p = 0;
  for (const TField& f : fields_) {
    // A prefix that ends at a field boundary compares as equal.
    if (p >= n) return 0;
    if (collate && f.IsString) {
      // The flag byte decides first, honouring descending; then only as much of the string as the
      // prefix covers is collated.
      if (int r = platform::CompareBytes(a + p, b + p, 1, f.Descending)) return r;
      std::size_t m = std::min<std::size_t>(f.Width, n - p - 1);
      if (m > 0) {
        auto text = [p, m](const std::uint8_t* k) { return std::string_view(reinterpret_cast<const char*>(k + p + 1), m); };
        int r = locale_->Compare(text(a), text(b), false, m);
        if (r) return f.Descending ? -r : r;
      }
      p += m + 1;
    } else {
      std::size_t m = std::min<std::size_t>(f.Width + 1u, n - p);
      if (int r = platform::CompareBytes(a + p, b + p, m, f.Descending)) return r;
      p += m;
    }
  }
  // What remains after the fields, such as the record-ID suffix, is compared as ascending bytes.
  return p < n ? platform::CompareBytes(a + p, b + p, n - p) : 0;
}

// Overwrites the key from byte p to its end with the lowest or highest possible contents, so a
// partial key becomes the low or high bound of its range. String fields use the sort order's
// extreme characters and other fields use 0x00 or 0xFF; a descending field swaps the two.
void TIndexKey::Fill(std::uint8_t* key, std::size_t p, bool high) const {
  const platform::TSortOrder& order = locale_->SortOrder();
  const std::uint8_t low_char = order.Lowest(), high_char = order.Highest();
  if (text_) {
    std::size_t from = p == 0 ? kTextWordOffset : std::min(p + 2, kTextRecordIDOffset);
    std::memset(key + from, high ? high_char : low_char, kTextRecordIDOffset - from);
    std::memset(key + kTextRecordIDOffset, high ? 0xFF : 0x00, 4);
    return;
  }
  std::size_t end = 0;
  for (const TField& f : fields_) {
    std::size_t start = f.KeyOffset;
    end = start + f.Width + 1u;
    // Fields that end before p keep their bytes.
    if (end <= p) continue;
    std::uint8_t fill;
    if (f.IsString) {
      fill = (high != f.Descending) ? high_char : low_char;
    } else {
      fill = (high != f.Descending) ? 0xFF : 0x00;
    }
    std::size_t from = std::max(start, p);
    std::memset(key + from, fill, end - from);
  }
  if (end < key_length_) {
    std::size_t from = std::max(end, p);
    // The record-ID suffix ignores field direction: it becomes 0x00 for a low bound and 0xFF for a
    // high bound.
    std::memset(key + from, high ? 0xFF : 0x00, key_length_ - from);
  }
}

void TIndexKey::FillKeyLow(std::uint8_t* key, std::size_t p) const { Fill(key, std::min(p, key_length_), false); }
void TIndexKey::FillKeyHigh(std::uint8_t* key, std::size_t p) const { Fill(key, std::min(p, key_length_), true); }

void TIndexKey::MinimumKey(std::uint8_t* key) const {
  if (text_) {
    std::memset(key, 0, kTextWordOffset);
    Fill(key, 0, false);
    return;
  }
  Fill(key, 0, false);
  // After filling, each flag byte is set to the value that sorts first for that field's direction.
  for (const TField& f : fields_) key[f.KeyOffset] = f.Descending ? 0x01 : 0x00;
}

void TIndexKey::MaximumKey(std::uint8_t* key) const {
  if (text_) {
    std::memset(key, 0xFF, kTextWordOffset);
    Fill(key, 0, true);
    return;
  }
  Fill(key, 0, true);
  // Each flag byte is set to the value that sorts last for that field's direction.
  for (const TField& f : fields_) key[f.KeyOffset] = f.Descending ? 0x00 : 0x01;
}

// For fields of width 4 and 20, field_count 1 and string_prefix 3: 5 + min(3, 20) + 1 gives 9
// bytes, capped at the key length.
std::size_t TIndexKey::PartialLength(std::size_t field_count, std::size_t string_prefix) const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < field_count && i < fields_.size(); ++i) n += fields_[i].Width + 1u;
  if (string_prefix > 0 && field_count < fields_.size()) n += std::min<std::size_t>(string_prefix, fields_[field_count].Width) + 1;
  return std::min(n, key_length_);
}

}  // namespace gavrix
