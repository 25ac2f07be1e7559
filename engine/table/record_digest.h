// Comparing a record read back from a table with the record that was
// posted (the read-back check of a transfer to a server).
//
// TRecordDigest: the engine's record hash (RecordHash) of the record with
// its auto-increment fields counted as zero (the table numbers them), then
// per BLOB field with a non-empty value, in field-number order, the field
// number (2 bytes) and the MD5 of the value; all of it through MD5.
#pragma once

#include <cstdint>
#include <span>

#include "engine/core/md5.h"
#include "engine/table/data_file.h"
#include "engine/table/engine_cursor.h"

namespace gavrix {

class TRecordDigest {
 public:
  TRecordDigest(const TRecordLayout& layout, std::span<const std::uint8_t> record);
  // Values in field-number order; empty ones count as absent.
  void AddBlob(int field, std::span<const std::uint8_t> value);
  TDigest Final() noexcept { return md5_.Final(); }

 private:
  TMd5 md5_;
};

// Of the cursor's current record, its BLOB values read through the cursor.
TDigest CurrentRecordDigest(TEngineCursor& cursor);

}  // namespace gavrix
