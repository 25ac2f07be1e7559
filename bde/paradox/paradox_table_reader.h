// The source layer's reader of Paradox tables (.db with .mb, .px, .Xnn,
// .XGn and .val companions), versions 3.0 to 7.x.
//
// Companions: a missing or damaged .val or secondary index is skipped with a
// warning (the table is still worth copying); a missing .mb turns the BLOB
// values it holds into NULLs with a warning, and so does a BLOB pointer that
// leads outside the .mb or to a structure that cannot hold it. The .db
// itself must be sound: a damaged header or block chain raises. Data blocks
// that hold another number of records than the header counts are read
// whole, with a warning naming both counts.
//
// Password-protected tables: the .db's data blocks and the .mb are
// deciphered with the key the header holds (paradox_cipher.h), with one
// warning that says so. Their secondary indexes and validity checks, whose
// files have no verified reading, are skipped with a warning each.
//
// Code page: the header's (4.x and later), unless it names none (3.x files,
// some 4.x files) or the options force theirs; then the options' page, then
// Windows-1252.
#pragma once

#include <memory>
#include <optional>

#include "bde/paradox/paradox_blob_file.h"
#include "bde/paradox/paradox_data_file.h"
#include "bde/table_reader.h"

namespace gavrix::bde::paradox {

class TParadoxTableReader final : public TTableReader {
 public:
  explicit TParadoxTableReader(const TReaderOptions& options);

  const std::vector<TSourceFieldDef>& FieldDefs() const override { return field_defs_; }
  const std::vector<TSourceIndexDef>& IndexDefs() const override { return index_defs_; }
  const std::vector<VCHKDesc>& ValidityChecks() const override { return checks_; }
  const platform::TCodePage* CodePage() const override { return code_page_; }
  const char* TableType() const override { return "PARADOX"; }
  std::uint16_t Level() const override { return data_.Header().Level(); }
  std::uint16_t RecordSize() const override { return data_.Header().RecordSize; }
  bool Encrypted() const override { return data_.Protected(); }

  std::int32_t RecordCount() override { return static_cast<std::int32_t>(data_.RecordCount()); }
  void Rewind() override;
  bool ReadNext(std::span<TSourceValue> values) override;
  std::vector<std::filesystem::path> RecordFiles() const override;
  // The header's record count, block counts, first and last data block and
  // last auto-increment value: every write of records changes one of them
  // (the header holds no update date).
  std::string HeaderStamp() const override;

  const TParadoxHeader& Header() const noexcept { return data_.Header(); }

 private:
  void ReadBlob(const TParadoxFieldInfo& field, std::span<const std::uint8_t> bytes, TSourceValue& out);
  void WarnAt(const TParadoxFieldInfo& field, std::string_view problem);
  void WarnUndecodable(const TParadoxFieldInfo& field, std::span<const std::uint8_t> bytes);

  std::filesystem::path path_;
  TParadoxDataFile data_;
  const platform::TCodePage* code_page_ = nullptr;
  std::vector<TSourceFieldDef> field_defs_;
  std::vector<TSourceIndexDef> index_defs_;
  std::vector<VCHKDesc> checks_;
  std::unique_ptr<TParadoxBlobFile> blobs_;
  bool blob_file_missing_ = false;
  std::uint32_t record_number_ = 0;  // 1-based number of the record last read
};

}  // namespace gavrix::bde::paradox
