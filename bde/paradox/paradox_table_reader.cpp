/*
 * Reads the rows of a Paradox table for the source layer. The constructor opens the .db data file,
 * chooses a code page and turns the header's fields into field definitions. It also gathers
 * indexes, validity checks and the .mb BLOB file, and warns about any of these it cannot use
 * instead of failing. ReadNext then takes records one by one from the data file and decodes each
 * field, resolving BLOB fields through the leader or the BLOB file. record_number_ counts records
 * since the last Rewind and is used only to place warnings.
 */
#include "bde/paradox/paradox_table_reader.h"

#include <algorithm>

#include "bde/paradox/paradox_indexes.h"
#include "bde/paradox/paradox_validity.h"
#include "bde/paradox/paradox_value.h"
#include "bde/ascii.h"
#include "bde/source_error.h"

namespace gavrix::bde::paradox {

namespace {

const platform::TCodePage* ChooseCodePage(const TParadoxHeader& header, const TReaderOptions& options,
                                          const std::function<void(std::string)>& warn,
                                          const std::filesystem::path& path) {
  // An option code page wins when it is forced or when the header states none (0); otherwise a
  // header page that FindWindows knows is used. Example: options name a page without forcing it
  // and the header says 1251, so the header's page is returned if found.
  if (options.CodePage && (options.ForceCodePage || header.CodePage == 0)) return options.CodePage;
  if (header.CodePage != 0) {
    if (const auto* page = platform::TCodePage::FindWindows(header.CodePage)) return page;
    warn("Table '" + path.string() + "': unknown code page " + std::to_string(header.CodePage) +
         " in the header; reading the text as " + (options.CodePage ? options.CodePage->Name() : "Windows-1252"));
  }
  // An unknown header page falls back to the option page, else to Windows-1252, matching the
  // warning text.
  if (options.CodePage) return options.CodePage;
  return platform::TCodePage::FindWindows(1252);
}

// The lock files a running Paradox application (through its database
// engine) keeps beside a table it uses: the table's own <table>.LCK, and the
// directory's PARADOX.LCK and PDOXUSRS.LCK, with PDOXUSRS.NET when the
// directory is also the network control directory. Found by name only
// (case-insensitive); their contents are not read. Sorted by name.
std::vector<std::string> LockFilesBeside(const std::filesystem::path& table) {
  const std::string own = table.stem().string() + ".lck";
  std::vector<std::string> found;
  std::error_code ec;
  // With an error code, a directory that cannot be opened gives an empty range, so it yields no
  // lock files instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(
           table.parent_path().empty() ? std::filesystem::path(".") : table.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // Each entry is compared against the four names; a found name keeps the case it has on disk.
    for (const std::string_view lock : {std::string_view(own), std::string_view("paradox.lck"),
                                        std::string_view("pdoxusrs.lck"), std::string_view("pdoxusrs.net")})
      if (EqualsNoCase(name, lock)) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

TParadoxTableReader::TParadoxTableReader(const TReaderOptions& options)
    : path_(options.Path), data_(std::make_unique<TSourceFile>(options.Path)) {
  // Helpers get this lambda so their warnings reach this reader's Warn.
  const auto warn = [this](std::string text) { Warn(std::move(text)); };
  const TParadoxHeader& h = data_.Header();
  code_page_ = ChooseCodePage(h, options, warn, path_);

  field_defs_.reserve(h.Fields.size());
  bool has_blobs = false;
  for (std::size_t i = 0; i < h.Fields.size(); ++i) {
    const TParadoxFieldInfo& f = h.Fields[i];
    TSourceFieldDef def;
    def.Name = f.Name;
    def.DataType = FieldTypeOf(f.Type);
    def.FieldNo = static_cast<std::int32_t>(i + 1);
    def.NativeType = std::string(1, TypeLetter(f.Type));
    // NativeLength is 17 for '#', its width, and the stored size byte for other types; for BLOB
    // fields it is replaced below by the leader length.
    def.NativeLength = static_cast<std::int32_t>(f.Type == TParadoxType::Bcd ? f.Width : f.SizeByte);
    switch (f.Type) {
      case TParadoxType::Alpha:
      case TParadoxType::Bytes: def.Size = f.SizeByte; break;
      // For '#' the size byte holds the decimals, so it serves as both Size and NativeDecimals.
      case TParadoxType::Bcd:
        def.Size = f.SizeByte;
        def.NativeDecimals = f.SizeByte;
        break;
      default: break;
    }
    if (IsBlobType(f.Type)) {
      has_blobs = true;
      // This is the leader length: a 30-byte BLOB slot gives 20.
      def.NativeLength = static_cast<std::int32_t>(f.Width - kBlobPointerSize);
    }
    field_defs_.push_back(std::move(def));
  }

  if (data_.Protected()) {
    Warn("Table '" + path_.string() +
         "': the source table is password-protected; it is read with the key its header holds, and the destination "
         "table is not encrypted");
  }
  if (const std::vector<std::string> locks = LockFilesBeside(path_); !locks.empty()) {
    std::string names;
    for (const std::string& name : locks) names += (names.empty() ? "" : ", ") + name;
    Warn("Table '" + path_.string() + "': its directory holds the lock files of a Paradox application (" + names +
         "); if one runs, it may write the table while it is read");
  }
  // A mismatch is only reported; reading follows what the data blocks hold.
  if (data_.RecordCount() != h.RecordCount) {
    Warn("Table '" + path_.string() + "': the data blocks hold " + std::to_string(data_.RecordCount()) +
         " records, the header counts " + std::to_string(h.RecordCount) + "; the records of the blocks are read");
  }

  index_defs_ = ReadIndexDefs(path_, h, warn);
  if (h.KeyFields > 0 && FindCompanion(path_, ".px").empty()) {
    Warn("Table '" + path_.string() + "': the primary index file (.px) is missing");
  }

  // A protected table's .val file is skipped. Otherwise a read error clears the checks, so no
  // partial list is kept.
  if (const auto val = FindCompanion(path_, ".val"); !val.empty() && data_.Protected()) {
    Warn("Table '" + val.string() +
         "': the table is password-protected and its validity-check file cannot be read reliably; the checks are "
         "skipped");
  } else if (!val.empty()) {
    try {
      checks_ = ReadValidityChecks(val, h, warn);
      for (const VCHKDesc& c : checks_)
        if (c.bRequired) field_defs_[c.iFldNum - 1].Required = true;
    } catch (const ESourceError& e) {
      Warn(std::string(e.what()) + "; the validity checks are skipped");
      checks_.clear();
    }
  }

  if (has_blobs) {
    if (const auto mb = FindCompanion(path_, ".mb"); !mb.empty()) {
      try {
        std::optional<TParadoxCipher> cipher;
        // Only a protected table gets a cipher, seeded with the header's key, for its BLOB file.
        if (data_.Protected()) cipher.emplace(h.Encryption);
        blobs_ = std::make_unique<TParadoxBlobFile>(std::make_unique<TSourceFile>(mb), cipher);
      } catch (const ESourceError& e) {
        Warn(std::string(e.what()) + "; BLOB values kept in it are read as NULL");
      }
    } else {
      // This flag decides which of two NULL warnings ReadBlob gives: a missing .mb file, or one
      // that failed to open.
      blob_file_missing_ = true;
    }
  }
}

void TParadoxTableReader::Rewind() {
  data_.Rewind();
  // Resetting the counter makes warnings after a rewind count records from 1 again.
  record_number_ = 0;
}

void TParadoxTableReader::WarnAt(const TParadoxFieldInfo& field, std::string_view problem) {
  Warn("Table '" + path_.string() + "', record " + std::to_string(record_number_) + ", field '" + field.Name +
       "': " + std::string(problem));
}

void TParadoxTableReader::WarnUndecodable(const TParadoxFieldInfo& field, std::span<const std::uint8_t> bytes) {
  // Only a BCD beyond the 64-bit fixed-point range is refused.
  WarnAt(field, "the BCD value " + BcdText(bytes.first<kBcdWidth>()) +
                    " exceeds the range of the destination's BCD field (15 integer digits); read as NULL");
}

void TParadoxTableReader::ReadBlob(const TParadoxFieldInfo& field, std::span<const std::uint8_t> bytes,
                                   TSourceValue& out) {
  const TBlobPointer pointer = TBlobPointer::Of(bytes);
  // The leader is everything before the 10-byte pointer.
  const std::size_t leader = bytes.size() - kBlobPointerSize;
  // Length 0 is a blank BLOB whatever the pointer's offset says.
  if (pointer.Length == 0) {
    out.SetNull();
    return;
  }
  // Memo values go to the text buffer and all other BLOB types to the byte buffer; the value is
  // filled in place.
  std::string& buffer = field.Type == TParadoxType::Memo ? out.TextBuffer() : out.BytesBuffer();
  if (pointer.InLeader()) {
    // A leader-only value longer than the leader is read as NULL. Example: 25 bytes claimed in a
    // 30-byte slot with a 20-byte leader.
    if (pointer.Length > leader) {
      WarnAt(field, "BLOB of " + std::to_string(pointer.Length) + " bytes claims to fit the record's " +
                        std::to_string(leader) + "; read as NULL");
      out.SetNull();
      return;
    }
    buffer.assign(reinterpret_cast<const char*>(bytes.data()), pointer.Length);
    return;
  }
  if (!blobs_) {
    WarnAt(field, blob_file_missing_ ? "the BLOB file (.mb) is missing; read as NULL" : "no BLOB file; read as NULL");
    out.SetNull();
    return;
  }
  try {
    // Errors from the BLOB file are confined to this field, which becomes NULL while the rest of
    // the record is still read.
    blobs_->Read(pointer, buffer);
  } catch (const ESourceError& e) {
    WarnAt(field, std::string(e.what()) + "; read as NULL");
    out.SetNull();
  }
}

bool TParadoxTableReader::ReadNext(std::span<TSourceValue> values) {
  const std::span<const std::uint8_t> record = data_.Next();
  // An empty record span marks the end of the data.
  if (record.empty()) return false;
  // The counter is incremented before decoding, so warnings name the 1-based number of the current
  // record.
  ++record_number_;
  const auto& fields = data_.Header().Fields;
  // Only as many fields as both the header and values hold are filled.
  for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i) {
    const TParadoxFieldInfo& f = fields[i];
    // Offset plus Width never exceeds the header's record size, as the header reader checked.
    const auto bytes = record.subspan(f.Offset, f.Width);
    if (IsBlobType(f.Type)) ReadBlob(f, bytes, values[i]);
    else if (!DecodeValue(f.Type, bytes, values[i])) WarnUndecodable(f, bytes);
  }
  return true;
}

std::vector<std::filesystem::path> TParadoxTableReader::RecordFiles() const {
  // Lists the data file always and the .mb file only when it was opened.
  std::vector<std::filesystem::path> files{path_};
  if (blobs_) files.push_back(blobs_->Path());
  return files;
}

std::string TParadoxTableReader::HeaderStamp() const {
  // 0x06 record count, 0x0A blocks in use, 0x0C blocks in the file, 0x0E
  // first and 0x10 last data block; 0x49 last auto-increment value.
  return ReadFileBytes(path_, kOffRecordCount, kOffFirstBlock + 4 - kOffRecordCount) +
         ReadFileBytes(path_, kOffAutoInc, 4);
}

}  // namespace gavrix::bde::paradox
