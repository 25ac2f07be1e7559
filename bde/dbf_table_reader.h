// Reader of dBASE and FoxPro tables (.dbf): dBASE III, IV, 5 and 7, FoxPro 2
// and Visual FoxPro, with .dbt/.fpt memo files (dbf_memo_file.h) and index
// definitions (dbf_indexes.h).
//
// Table header and field descriptors: dbf_format.h.
//
// After the terminator: VFP, a 263-byte backlink to the database container
// (.dbc); level 7, the field properties:
//   0 u16 standard property count, 2 u16 their start, 4 u16 custom count,
//   6 u16 custom start, 8 u16 RI count, 10 u16 RI start, 12 u16 data start,
//   14 u16 size; standard descriptor (15 bytes): 0 u16 generation, 2 u16
//   field number, 4 u8 property (1 required, 2 minimum, 3 maximum,
//   4 default), 5 u8 field type, 11 u16 data offset, 13 u16 data length;
//   offsets count from the start of the properties; values are stored as
//   the field stores its values in a record.
//
// Records: one byte ' ' (valid) or '*' (deleted), then the fields in order.
// Values, by type letter:
//   C  text, kept as stored (trailing blanks too), cut at a NUL byte
//   N F ASCII number, blank = NULL; "1,200.00" reads as 1200 (a comma is a
//      thousands separator when a '.' follows, else the decimal separator)
//   D  YYYYMMDD, blank/zeros/NULs = NULL   L  T/Y true, F/N false, else NULL
//   M B G P W  memo block: 10 ASCII digits, or u32 LE when 4 bytes wide;
//      0/blank = NULL
//   I +  level 7: u32 BE with the sign bit flipped; VFP I: int32 LE
//   O  level 7 double: BE, positive values with the sign bit set, negative
//      ones with every bit inverted; all zero = NULL
//   @  level 7 timestamp: BE double of milliseconds, / 86'400'000 = day
//      number (0001-01-01 = 1); 0 = NULL
//   T  VFP: u32 LE Julian day, u32 LE milliseconds; day 0 = NULL
//   Y  VFP currency: int64 LE / 10'000      B (VFP)  double LE
//   V Q VFP varchar / varbinary: when the field's bit in _NullFlags is set,
//      the last byte holds the length; else the whole field
//   0  _NullFlags: one bit per nullable field, and before it one bit per V/Q
//      field, from bit 0 of the first byte upward. Hidden from the fields.
//
// Type mapping (what the BDE reported): C ftString (size = length); N and F
// with 0 decimals ftSmallint up to 4 digits, ftInteger up to 9, else
// ftFloat; D ftDate; L ftBoolean; M ftMemo; B ftBlob (VFP: ftFloat);
// G ftDBaseOle; P ftGraphic; W ftBlob; I ftInteger (VFP autoincrement
// ftAutoInc); + ftAutoInc; O ftFloat; @ and T ftDateTime; Y ftCurrency;
// V ftString; Q ftVarBytes; a field named _DBASELOCK ftUnknown (the
// mapping drops it); an unknown letter ftBytes with the raw bytes.
//
// Damage policy: a header that cannot be read (truncated, field list past
// the header, record length shorter than the fields, unknown version)
// raises ESourceError naming the file. A missing or damaged memo file, a
// memo block past its end, or one undecodable value gives NULL for that
// value and a warning; the table still reads. A data part shorter than the
// header's record count delivers the whole records it holds, with a warning.
// Complete records past the header's count (a writer stopped before it
// updated the header) are read up to the end-of-file marker 0x1A, as long as
// each starts with a valid deletion flag (' ' or '*'), with a warning. A
// .dbt whose block size is impossible gives NULL memos and a warning.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bde/dbf_format.h"
#include "bde/dbf_memo_file.h"
#include "bde/source_file.h"
#include "bde/table_reader.h"

namespace gavrix::bde {

class TDbfTableReader final : public TTableReader {
 public:
  explicit TDbfTableReader(const TReaderOptions& options);
  // Structure and records only: no indexes, no container look-up (used to
  // read a database container, itself a table).
  TDbfTableReader(const TReaderOptions& options, bool plain);
  ~TDbfTableReader() override;

  const std::vector<TSourceFieldDef>& FieldDefs() const override { return defs_; }
  const std::vector<TSourceIndexDef>& IndexDefs() const override { return indexes_; }
  const std::vector<VCHKDesc>& ValidityChecks() const override { return checks_; }
  const platform::TCodePage* CodePage() const override { return code_page_; }
  const char* TableType() const override { return "DBASE"; }
  std::uint16_t Level() const override { return level_; }
  std::uint16_t RecordSize() const override { return record_length_; }

  std::int32_t RecordCount() override;
  std::int32_t RecordCountEstimate() override;
  void Rewind() override;
  bool ReadNext(std::span<TSourceValue> values) override;
  std::vector<std::filesystem::path> RecordFiles() const override;
  // The header's last update (YY MM DD) and record count.
  std::string HeaderStamp() const override;

  struct TField;  // decoding plan of one field (dbf_table_reader.cpp)

 private:
  void ReadHeader(const TReaderOptions& options);
  [[noreturn]] void Corrupt(const std::string& problem) const;
  // Version, counts and lengths, with their sanity checks.
  void ReadFixedHeader();
  // The descriptors up to the terminator; returns the terminator's offset
  // (or where the list stopped) and whether a terminator was found.
  std::size_t ReadFieldDescriptors(const std::vector<std::uint8_t>& header, bool& terminated);
  // Field offsets, the start of the data and the count of whole records.
  void LayOutRecords(std::size_t at, bool terminated);
  void ChooseCodePage(const std::vector<std::uint8_t>& header, const TReaderOptions& options);
  void ReadVfpBacklink(const std::vector<std::uint8_t>& header, std::size_t at);
  // The _NullFlags bits and each field's decoding plan and definition.
  void PlanDecoding();
  std::map<std::string, std::string> ContainerLongNames();
  void OpenMemoFile();
  // Complete records after the header's count, up to the end-of-file
  // marker or the first byte that is no deletion flag.
  std::uint32_t CountRecordsPastHeader(std::uint64_t data_start, std::uint64_t whole);
  void ReadLevel7Properties(const std::vector<std::uint8_t>& header, std::size_t at);
  void ReadIndexes();
  void DecodeField(const TField& f, const std::uint8_t* record, TSourceValue& value);
  // One per decode kind that can find a value bad; the others are free
  // functions in dbf_table_reader.cpp. p points at the field in the record.
  void DecodeNumber(const TField& f, const std::uint8_t* p, TSourceValue& value);
  void DecodeDate(const TField& f, const std::uint8_t* p, TSourceValue& value);
  void DecodeMemo(const TField& f, const std::uint8_t* p, TSourceValue& value);
  void DecodeStamp7(const TField& f, const std::uint8_t* p, TSourceValue& value);
  void DecodeVfpDateTime(const TField& f, const std::uint8_t* p, TSourceValue& value);
  void ReadMemo(const TField& f, std::uint32_t block, TSourceValue& value);
  void BadValue(const TField& f, const std::string& problem);
  bool FillBuffer();

  std::unique_ptr<TSourceFile> file_;
  std::unique_ptr<TDbfMemoFile> memo_;
  std::string memo_problem_;  // why memo values are NULL, once warned
  bool memo_needed_ = false;
  std::uint8_t version_ = 0;
  bool level7_ = false, foxpro_ = false, vfp_ = false;
  std::uint16_t level_ = 0;
  std::uint32_t header_length_ = 0;
  std::uint16_t record_length_ = 0;
  std::uint32_t stored_records_ = 0;  // whole records in the file, deleted included
  std::string dbc_backlink_;
  std::vector<TField> fields_;
  std::int32_t null_flags_offset_ = -1;
  std::int32_t null_flags_length_ = 0;
  std::vector<TSourceFieldDef> defs_;
  std::vector<TSourceIndexDef> indexes_;
  std::vector<VCHKDesc> checks_;
  const platform::TCodePage* code_page_ = nullptr;
  // Live (not deleted) records: counted on first request, or learnt for
  // free when ReadNext runs from Rewind to the end of the file.
  std::int32_t live_records_ = -1;
  bool counting_ = false;  // ReadNext has run from record 0 without a gap
  std::int64_t counted_live_ = 0;

  // Read position: record `next_` is read next; buffer_ holds records
  // [buffer_first_, buffer_first_ + buffer_count_).
  std::uint32_t next_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint32_t buffer_first_ = 0;
  std::uint32_t buffer_count_ = 0;
};

// The Windows code page of a dBASE language driver id (header byte 29) or
// of a level-7 language driver name; 0 when unknown.
std::uint32_t CodePageOfLanguageDriver(std::uint8_t id) noexcept;
std::uint32_t CodePageOfLanguageDriverName(std::string_view name) noexcept;

}  // namespace gavrix::bde
