/*
 * Builds a digest of a record for comparing a posted record with one read back. The constructor
 * hashes a copy of the record image with auto-increment fields zeroed. AddBlob then mixes in each
 * non-empty BLOB value, and Final closes the MD5. CurrentRecordDigest runs this sequence over a
 * cursor's current record.
 */
#include "engine/table/record_digest.h"

#include <algorithm>
#include <vector>

#include "engine/table/field_types.h"
#include "engine/table/record_hash.h"

namespace gavrix {

TRecordDigest::TRecordDigest(const TRecordLayout& layout, std::span<const std::uint8_t> record) {
  // The copy is cut to RecordSize, and a negative size counts as 0, so any padding past the record
  // is excluded.
  const std::size_t size = std::min(record.size(), std::size_t(std::max(layout.RecordSize, 0)));
  std::vector<std::uint8_t> copy(record.begin(), record.begin() + std::ptrdiff_t(size));
  // The 5 bytes are the null byte plus the 4-byte integer, so a number the table assigns does not
  // change the digest. Fields that would run past the copy are skipped.
  for (const TFieldDescriptor& f : layout.Fields)
    if (f.Type == ftEngineInteger && f.SubType == fstAutoInc && std::size_t(f.Offset) + 5 <= copy.size())
      std::fill_n(copy.begin() + f.Offset, 5, 0);
  // Passing whether BLOB fields exist lets RecordHash zero the same fields as the table's own
  // hash.
  const bool has_blobs = std::any_of(layout.Fields.begin(), layout.Fields.end(),
                                     [](const TFieldDescriptor& f) { return IsBlobType(f.Type); });
  const TDigest hash = RecordHash(layout, has_blobs, copy);
  md5_.Update(std::span<const std::uint8_t>(hash.data(), hash.size()));
}

void TRecordDigest::AddBlob(int field, std::span<const std::uint8_t> value) {
  // An empty value adds nothing, so an empty BLOB and a NULL one give the same digest.
  if (value.empty()) return;
  const auto number = std::uint16_t(field);
  const TDigest digest = Md5(value);
  // The field number is fed as its 2 bytes in host byte order, ahead of the value's MD5.
  md5_.Update(std::span(reinterpret_cast<const std::uint8_t*>(&number), sizeof number));
  md5_.Update(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

TDigest CurrentRecordDigest(TEngineCursor& cursor) {
  const TRecordLayout layout = cursor.Layout();
  TRecordDigest digest(layout, cursor.Current());
  // BLOB values are added in the order of layout.Fields.
  for (const TFieldDescriptor& f : layout.Fields)
    if (IsBlobType(f.Type)) digest.AddBlob(f.FieldNumber, cursor.ReadBlobValue(f.FieldNumber));
  return digest.Final();
}

}  // namespace gavrix
