/*
 * Opens a table through the session and a format's reader, keeps a field object per column bound
 * to a value slot, and walks records with First and Next. OpenReader sets up the fields, the
 * transliterator and the change stamp. ReadRecord fills the values, converts text to ANSI where
 * asked, and at the end checks the stamp again. Close drops the reader but leaves the field and
 * index definitions.
 */
#include "bde/source_table.h"

#include "bde/ascii.h"
#include "bde/source_error.h"
#include "bde/source_formats.h"

namespace gavrix::bde {

TSourceTable::~TSourceTable() { Close(); }

void TSourceTable::RequireClosed(const char* what) const {
  if (Active())
    RaiseSourceError(TSourceErrorKind::seUsage, path_.string(),
                     std::string("cannot change the ") + what + " of an open table");
}

void TSourceTable::SetDatabaseName(std::string name) {
  // An unchanged name is accepted even while the table is open; a different one raises.
  if (name == database_name_) return;
  RequireClosed("database name");
  database_name_ = std::move(name);
}

void TSourceTable::SetTableName(std::string name) {
  if (name == table_name_) return;
  RequireClosed("table name");
  table_name_ = std::move(name);
}

void TSourceTable::Open() {
  // When the table is already open, nothing is resolved again.
  if (Active()) return;
  TSourceDatabase db = session_->ResolveDatabase(database_name_);
  std::filesystem::path path = FindTableFile(db.Directory, table_name_);
  // The message names the directory joined with the table name as given.
  if (path.empty())
    RaiseSourceError(TSourceErrorKind::seNotFound, (db.Directory / table_name_).string(), "table not found");
  const TSourceFormat* format = FormatOfFile(path);
  if (!format)
    RaiseSourceError(TSourceErrorKind::seUnsupported, path.string(), "no source format reads this kind of file");
  TReaderOptions options{.Path = path, .CodePage = db.CodePage, .ForceCodePage = db.ForceCodePage};
  OpenReader(format->Open(options), path);
}

void TSourceTable::OpenReader(std::unique_ptr<TTableReader> reader, const std::filesystem::path& path) {
  // Close comes first, so a previous reader and its fields are gone before the new ones are made.
  Close();
  reader_ = std::move(reader);
  path_ = path;
  UpdateFieldDefs();
  UpdateIndexDefs();
  const auto& defs = reader_->FieldDefs();
  fields_.clear();
  // values_ is sized once before the fields take pointers into it, so it must not grow until the
  // next Close; every value starts NULL.
  values_.assign(defs.size(), TSourceValue{});
  for (std::size_t i = 0; i < defs.size(); ++i) {
    auto field = std::make_unique<TSourceField>();
    field->def_ = defs[i];
    field->value_ = &values_[i];
    fields_.push_back(std::move(field));
  }
  to_ansi_ = platform::TTransliterator(reader_->CodePage(), &platform::AnsiCodePage());
  // The stamp is taken once the reader exists; ReadRecord compares against it at the end of the
  // table.
  opened_stamp_ = TakeStamp();
  // Rewound with eof_ false: the table stands before its first record.
  reader_->Rewind();
  eof_ = false;
}

void TSourceTable::Close() noexcept {
  reader_.reset();
  fields_.clear();
  values_.clear();
  path_.clear();
  eof_ = true;
}

TTableReader& TSourceTable::Reader() const {
  if (!reader_) RaiseSourceError(TSourceErrorKind::seInvalidHandle, table_name_, "table is not open");
  return *reader_;
}

void TSourceTable::UpdateFieldDefs() { field_defs_ = Reader().FieldDefs(); }
void TSourceTable::UpdateIndexDefs() { index_defs_ = Reader().IndexDefs(); }

TSourceField* TSourceTable::FindField(std::string_view name) noexcept {
  for (auto& f : fields_)
    if (EqualsNoCase(f->FieldName(), name)) return f.get();
  return nullptr;
}

std::int32_t TSourceTable::RecordCount() { return Reader().RecordCount(); }
std::int32_t TSourceTable::RecordCountEstimate() { return Reader().RecordCountEstimate(); }

const platform::TCodePage* TSourceTable::CodePage() const { return Reader().CodePage(); }

std::vector<std::string> TSourceTable::TakeWarnings() {
  return reader_ ? reader_->TakeWarnings() : std::vector<std::string>{};
}

TSourceTable::TReadStamp TSourceTable::TakeStamp() const {
  TReadStamp stamp;
  for (const std::filesystem::path& file : reader_->RecordFiles()) {
    std::error_code ec;
    // Errors are ignored: file_size then gives the all-ones value and last_write_time the minimum
    // time, so a vanished file still differs from a stamp taken while it existed.
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    const std::filesystem::file_time_type time = std::filesystem::last_write_time(file, ec);
    stamp.Files.emplace_back(size, time);
  }
  stamp.Header = reader_->HeaderStamp();
  return stamp;
}

void TSourceTable::ReadRecord() {
  // The reader decodes into the fields' own values, reusing their buffers.
  if (!reader_->ReadNext(values_)) {
    // Eof is set before the check, so a raised change leaves the table at Eof with NULL values.
    eof_ = true;
    for (TSourceValue& v : values_) v.SetNull();
    if (TakeStamp() != opened_stamp_)
      RaiseSourceError(TSourceErrorKind::seChanged, "",
                       "The source table '" + path_.string() + "' changed while it was read");
    return;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    TSourceField& f = *fields_[i];
    const TFieldType t = f.DataType();
    // Only text values of string, fixed-char and memo fields that transliterate are converted;
    // NULLs and bytes pass unchanged.
    if (f.transliterate_ && (t == ftString || t == ftFixedChar || t == ftMemo) &&
        values_[i].Kind() == TValueKind::vkText)
      to_ansi_.ConvertInPlace(values_[i].MutableBytes());
  }
}

void TSourceTable::First() {
  Reader().Rewind();
  eof_ = false;
  // An empty table reaches Eof at once.
  ReadRecord();
}

void TSourceTable::Next() {
  // Called only to raise when the table is closed. At Eof nothing is read, so the change check
  // runs once per pass.
  Reader();
  if (eof_) return;
  ReadRecord();
}

}  // namespace gavrix::bde
