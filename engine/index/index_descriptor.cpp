/*
 * Builds the two fixed index definitions, recognises the default primary, and converts a
 * definition to and from its 768-byte disk image at the offsets of index_descriptor_layout, with
 * integers stored low byte first. Store and Load mirror each other, except that Store never writes
 * MarkedForRemoval and Load always clears it.
 */
#include "engine/index/index_descriptor.h"

#include <algorithm>
#include <cstring>

namespace gavrix {

using namespace index_descriptor_layout;

// A single RecordID field, unique, key length 5; the name stays empty, with no compression and
// with key statistics.
TIndexDescriptor TIndexDescriptor::DefaultPrimary() {
  TIndexDescriptor d;
  d.KeyLength = 5;
  d.Unique = true;
  d.FieldCount = 1;
  d.FieldNumbers[0] = kRecordIDField;
  return d;
}

// Fields beyond kMaxIndexFields are dropped; the result is not unique and has full leaf
// compression and no key statistics.
TIndexDescriptor TIndexDescriptor::TextIndex(std::span<const std::int16_t> fields) {
  TIndexDescriptor d;
  d.IndexName = kTextIndexName;
  d.KeyLength = kTextIndexKeyLength;
  d.Compression = TKeyCompression::kcFull;
  d.NoKeyStatistics = true;
  d.FieldCount = static_cast<std::uint8_t>(std::min(fields.size(), kMaxIndexFields));
  std::copy_n(fields.begin(), d.FieldCount, d.FieldNumbers.begin());
  return d;
}

// Only field 0's number and descending flag are compared, since FieldCount must be 1.
bool TIndexDescriptor::IsDefaultPrimary() const noexcept {
  TIndexDescriptor d = DefaultPrimary();
  return IndexName.empty() && KeyLength == d.KeyLength && Unique && FieldCount == 1 &&
         FieldNumbers[0] == kRecordIDField && !Descending && !CaseInsensitive && !DescFlags[0] &&
         Compression == d.Compression && NoKeyStatistics == d.NoKeyStatistics;
}

void TIndexDescriptor::Load(std::span<const std::uint8_t, kIndexDescriptorSize> image) {
  // The length byte is capped at 60, so a larger byte cannot read past the name area into
  // KeyLength.
  std::size_t name_length = std::min<std::size_t>(image[kIndexName], kMaxIndexNameLength);
  IndexName.assign(reinterpret_cast<const char*>(&image[kIndexName + 1]), name_length);
  // Low byte first, e.g. bytes 68 and 0 give a key length of 68.
  KeyLength = static_cast<std::uint16_t>(image[kKeyLength] | image[kKeyLength + 1] << 8);
  Descending = image[kDescending] != 0;
  CaseInsensitive = image[kCaseInsensitive] != 0;
  Unique = image[kUnique] != 0;
  Compression = static_cast<TKeyCompression>(image[kCompression]);
  FieldCount = image[kFieldCount];
  for (std::size_t i = 0; i < kMaxIndexFields; ++i) {
    DescFlags[i] = image[kDescFlags + i] != 0;
    // The cast to int16 makes the bytes 255 and 255 read as -1.
    FieldNumbers[i] = static_cast<std::int16_t>(image[kFieldNumbers + 2 * i] | image[kFieldNumbers + 2 * i + 1] << 8);
  }
  NoKeyStatistics = image[kNoKeyStatistics] != 0;
  MarkedForRemoval = false;
}

void TIndexDescriptor::Store(std::span<std::uint8_t, kIndexDescriptorSize> image) const {
  // Zero-filled first so that the reserved bytes and the unused tail of the name are 0.
  std::fill(image.begin(), image.end(), std::uint8_t{0});
  // Names longer than 60 characters are cut to 60.
  std::size_t name_length = std::min(IndexName.size(), kMaxIndexNameLength);
  image[kIndexName] = static_cast<std::uint8_t>(name_length);
  std::memcpy(&image[kIndexName + 1], IndexName.data(), name_length);
  image[kKeyLength] = static_cast<std::uint8_t>(KeyLength);
  image[kKeyLength + 1] = static_cast<std::uint8_t>(KeyLength >> 8);
  image[kDescending] = Descending;
  image[kCaseInsensitive] = CaseInsensitive;
  image[kUnique] = Unique;
  image[kCompression] = static_cast<std::uint8_t>(Compression);
  image[kFieldCount] = FieldCount;
  for (std::size_t i = 0; i < kMaxIndexFields; ++i) {
    image[kDescFlags + i] = DescFlags[i];
    // Negative numbers are stored in two's complement, e.g. -2 becomes 65534, written as bytes 254
    // and 255.
    auto n = static_cast<std::uint16_t>(FieldNumbers[i]);
    image[kFieldNumbers + 2 * i] = static_cast<std::uint8_t>(n);
    image[kFieldNumbers + 2 * i + 1] = static_cast<std::uint8_t>(n >> 8);
  }
  image[kNoKeyStatistics] = NoKeyStatistics;
}

}  // namespace gavrix
