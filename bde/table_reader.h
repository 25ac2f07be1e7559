// The seam between the source layer and the file formats.
//
// TSourceTable (source_table.h) answers the transfer's questions; for the
// table's data it holds one TTableReader, made by the format that owns the
// file's extension (source_formats.h). A reader knows its format and nothing
// about the transfer; TSourceTable knows nothing about formats.
//
// A reader's contract:
//  1. The constructor (the format's factory) reads and checks the header and
//     the companion files it needs for the structure; a file that cannot be
//     read or contradicts its format raises ESourceError naming the file.
//  2. FieldDefs, IndexDefs, ValidityChecks and CodePage are fixed after
//     construction. Fields are in the file's order; a field the format
//     hides (dBASE's _NullFlags) is not listed.
//  3. Rewind + ReadNext deliver the records in natural order, skipping
//     deleted ones; RecordCount is exactly the number ReadNext delivers.
//  4. ReadNext fills values[i] for field i with the field's raw value: text
//     in the table's code page (transliteration is the caller's business),
//     NULL for an empty date or number. A value that cannot be decoded
//     becomes NULL and a warning; only damage that makes the rest of the
//     file unreadable raises.
//  5. Memory use does not grow with the table: records are read through a
//     bounded buffer, memo contents one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bde/bde_api.h"
#include "bde/source_value.h"
#include "components/field_types.h"
#include "platform/code_page.h"

namespace gavrix::bde {

struct TSourceFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  // Characters for string types, bytes for bytes types, decimal places for
  // ftBCD, 0 for every other type.
  std::int32_t Size = 0;
  bool Required = false;
  std::int32_t FieldNo = 0;  // 1-based position in the table
  // What the file says: the format's own type letter and sizes, for logs
  // and tools (not used by the mapping).
  std::string NativeType;
  std::int32_t NativeLength = 0;
  std::int32_t NativeDecimals = 0;
};

struct TSourceIndexDef {
  std::string Name;
  std::string Fields;      // field names separated by ';' (empty for an expression index)
  std::string Expression;  // the key expression of an ixExpression index
  std::string DescFields;  // descending fields, ';'-separated, may be empty
  TIndexOptions Options;
  std::string Source;      // file the definition came from (e.g. "cust.mdx")
};

// What a format's factory gets.
struct TReaderOptions {
  std::filesystem::path Path;
  // Code page to use when the file names none (or, with Force, always).
  const platform::TCodePage* CodePage = nullptr;
  bool ForceCodePage = false;
};

class TTableReader {
 public:
  virtual ~TTableReader() = default;

  virtual const std::vector<TSourceFieldDef>& FieldDefs() const = 0;
  virtual const std::vector<TSourceIndexDef>& IndexDefs() const = 0;
  virtual const std::vector<VCHKDesc>& ValidityChecks() const = 0;
  // The table's character set; never null (the format falls back to the
  // code page of TReaderOptions, then to Windows-1252).
  virtual const platform::TCodePage* CodePage() const = 0;
  // "DBASE" or "PARADOX", and the format level for CURProps.
  virtual const char* TableType() const = 0;
  virtual std::uint16_t Level() const = 0;
  virtual std::uint16_t RecordSize() const = 0;
  // The table is password-protected (its data is enciphered in the file).
  virtual bool Encrypted() const { return false; }

  virtual std::int32_t RecordCount() = 0;
  // RecordCount when it costs nothing, else an upper bound known without
  // reading the records (dBASE: the header's count, deleted records
  // included). Meant for progress gauges, which must not pay for a pass
  // over the file before the copy starts.
  virtual std::int32_t RecordCountEstimate() { return RecordCount(); }
  virtual void Rewind() = 0;
  // values.size() == FieldDefs().size(). False past the last record.
  virtual bool ReadNext(std::span<TSourceValue> values) = 0;

  // For the check that no other program wrote the table while it was read
  // (source_table.h): the files the records come from (the table file, its
  // memo or BLOB file), and what a writer changes in the table header, read
  // again from the file (compared, never shown). Empty: nothing to check.
  virtual std::vector<std::filesystem::path> RecordFiles() const { return {}; }
  virtual std::string HeaderStamp() const { return {}; }

  // Warnings collected since the last call (bad values read as NULL, a
  // missing memo file...), each naming the file, record and field.
  std::vector<std::string> TakeWarnings() {
    if (suppressed_warnings_ != 0) {
      warnings_.push_back(std::to_string(suppressed_warnings_) + " further warnings not shown");
      suppressed_warnings_ = 0;
    }
    return std::exchange(warnings_, {});
  }

 protected:
  void Warn(std::string text) {
    // A damaged table could produce one warning per record: keep the first
    // ones and a count, so that a log cannot grow without bound.
    if (warnings_.size() < kMaxWarnings) warnings_.push_back(std::move(text));
    else ++suppressed_warnings_;
  }
  std::size_t SuppressedWarnings() const noexcept { return suppressed_warnings_; }
  static constexpr std::size_t kMaxWarnings = 100;

 private:
  std::vector<std::string> warnings_;
  std::size_t suppressed_warnings_ = 0;
};

}  // namespace gavrix::bde
