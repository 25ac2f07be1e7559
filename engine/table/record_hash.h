// The RecordHash of a record: MD5 of the bytes after the 25-byte prefix,
// where BLOB and internal fields count as zero bytes when the table has
// BLOB fields. A pure function of the record and its layout, so that a
// record can be hashed away from its table (on another thread, before the
// append that stores it).
#pragma once

#include <cstdint>
#include <span>

#include "engine/core/md5.h"
#include "engine/table/data_file.h"

namespace gavrix {

TDigest RecordHash(const TRecordLayout& layout, bool has_blob_fields, std::span<const std::uint8_t> record);

}  // namespace gavrix
