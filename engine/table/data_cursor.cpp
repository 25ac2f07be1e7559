#include "engine/table/data_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/date_time.h"
#include "engine/table/local_session.h"
#include "engine/table/record.h"
#include "engine/table/value_text.h"
#include "platform/guid.h"
#include "platform/nls/locale_compare.h"

namespace gavrix {

// --- Lock scopes ---------------------------------------------------------------------

// The table read lock for one read operation of a shared table (taken only
// when no table-level lock is held already).
class TDataCursor::TReadScope {
 public:
  explicit TReadScope(TDataTable& table) : table_(table) {
    TOpenTableLocks* locks = table.Locks();
    if (locks && locks->TableLocks() && locks->TableLocks()->Flags() == 0 && !table.Locked()) {
      table.ReadLock();
      held_ = true;
    }
  }
  ~TReadScope() {
    if (held_) table_.ReadUnlock();
  }
  TReadScope(const TReadScope&) = delete;
  TReadScope& operator=(const TReadScope&) = delete;

 private:
  TDataTable& table_;
  bool held_ = false;
};

// Table write access for one record write: the write lock with the
// transaction byte, or nothing inside the session's transaction (where a
// change by another writer only refreshes the caches).
class TDataCursor::TWriteScope {
 public:
  explicit TWriteScope(TDataTable& table) : table_(table) {
    if (table.InTransaction()) {
      table.CheckForChanges();
    } else {
      table.WriteLock();
      held_ = true;
      try {
        // A writer that died half-way through the index file left the marker.
        if (!table.Exclusive() && table.Data().IndexWriteMarker()) table.RebuildIndexes();
        table.BeginChange();
      } catch (...) {
        table.WriteUnlock();
        throw;
      }
    }
  }
  ~TWriteScope() {
    if (held_) table_.WriteUnlock();
  }
  TWriteScope(const TWriteScope&) = delete;
  TWriteScope& operator=(const TWriteScope&) = delete;

 private:
  TDataTable& table_;
  bool held_ = false;
};

namespace {

class TRecordLock {
 public:
  TRecordLock(TDataTable& table, std::int64_t n) : table_(table), n_(n) { table.LockRecord(n); }
  ~TRecordLock() {
    if (n_) table_.UnlockRecord(n_);
  }
  void Release() noexcept {
    if (std::int64_t n = std::exchange(n_, 0)) table_.UnlockRecord(n);
  }
  TRecordLock(const TRecordLock&) = delete;
  TRecordLock& operator=(const TRecordLock&) = delete;

 private:
  TDataTable& table_;
  std::int64_t n_;
};

std::int32_t Load32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, 4); }

bool IsAutoInc(const TFieldDescriptor& f) { return f.Type == ftEngineInteger && f.SubType == fstAutoInc; }

bool SameHash(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::memcmp(a.data() + kRecordHashOffset, b.data() + kRecordHashOffset, 16) == 0;
}

template <typename T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// value <=> text for a constraint; nullopt when the text has no value.
std::optional<int> CompareWithText(const TFieldDescriptor& f, const TFieldValue& value, std::string_view text,
                                   std::uint32_t locale) {
  if (f.Type == ftEngineString) {
    const std::string* s = std::get_if<std::string>(&value);
    return platform::LocaleCompareStr(locale, s ? *s : std::string(), text, false);
  }
  const TFieldValue bound = TextValue(f, text);
  if (std::holds_alternative<std::monostate>(bound) || std::holds_alternative<std::monostate>(value))
    return std::nullopt;
  if (auto* b = std::get_if<bool>(&value)) return Order(int(*b), int(std::get<bool>(bound)));
  if (auto* i = std::get_if<std::int64_t>(&value)) return Order(*i, std::get<std::int64_t>(bound));
  if (auto* d = std::get_if<double>(&value)) return Order(*d, std::get<double>(bound));
  if (auto* c = std::get_if<TBcdValue>(&value)) return Order(c->Fixed4, std::get<TBcdValue>(bound).Fixed4);
  return std::nullopt;
}

}  // namespace

// --- Construction and life cycle -----------------------------------------------------

namespace {
// A temporary table lives in the session's private directory unless the
// engine creates temporary tables in their database.
TDataDirectory& TableDirectory(TDataDirectory& directory, bool temporary) {
  if (!temporary || directory.InMemory() || Engine().CreateTempTablesInDatabase()) return directory;
  return directory.Session().OpenPrivateDirectory();
}
}  // namespace

TDataCursor::TDataCursor(TDataDirectory& directory, std::string table_name, bool exclusive, bool read_only,
                         bool temporary)
    : directory_(TableDirectory(directory, temporary)),
      table_name_(std::move(table_name)),
      exclusive_(exclusive),
      read_only_(read_only),
      temporary_(temporary) {}

TDataCursor::~TDataCursor() { CloseTable(); }

TDataTable& TDataCursor::Table() const {
  CheckOpen();
  return *table_;
}

bool TDataCursor::ReadOnly() const noexcept { return read_only_ || (table_ && table_->ReadOnly()); }

void TDataCursor::Raise(std::uint16_t code, std::string_view field, std::string_view index) const {
  Engine().RaiseError(TErrorInfo{.ErrorCode = code,
                                 .ErrorTableName = table_name_,
                                 .ErrorFieldName = std::string(field),
                                 .ErrorIndexName = std::string(index)});
}

void TDataCursor::CheckOpen() const {
  if (!table_) Raise(GAVRIX_NOCURRREC);
}

void TDataCursor::CheckWritable() const {
  CheckOpen();
  if (ReadOnly() || directory_.ReadOnly()) Raise(GAVRIX_OSEACCES);
}

void TDataCursor::CheckStructureChange(bool create) {
  directory_.CommitActiveTransaction();
  if (table_) Raise(GAVRIX_TABLEOPEN);
  if (create && !exclusive_) Raise(GAVRIX_NEEDEXCLACCESS);
  if (create && read_only_) Raise(GAVRIX_OSEACCES);
  if (directory_.ReadOnly()) Raise(GAVRIX_OSEACCES);
}

void TDataCursor::CreateTable(TTableDefinition definition) {
  CheckStructureChange(true);
  ValidateTableDefinition(definition, table_name_);
  if (directory_.TableExists(table_name_, temporary_)) Raise(GAVRIX_TABLEEXISTS);
  TDataTable* table = directory_.FindTable(table_name_);
  if (table && (table->OpenCount() > 0 || table->Locked())) Raise(GAVRIX_OSEACCES);
  bool registered_here = false;
  if (!table) {
    table = &directory_.RegisterTable(
        std::make_unique<TDataTable>(directory_, TrimBlanks(table_name_), true, temporary_));
    registered_here = true;
  }
  table->SetDisplayName(table_name_);
  try {
    table->Create(definition);
  } catch (...) {
    if (registered_here) directory_.UnregisterTable(*table);
    throw;
  }
  if (registered_here) directory_.UnregisterTable(*table);
}

void TDataCursor::OpenTable() {
  if (table_) return;
  TDataTable* table = directory_.FindTable(table_name_);
  bool fresh = false;
  if (table) {
    const bool in_use = table->OpenCount() > 0 || table->Locked() || (directory_.KeepTablesOpen() && table->Opened());
    if (in_use && (exclusive_ || table->Exclusive())) Raise(GAVRIX_OSEACCES);
  } else {
    table = &directory_.RegisterTable(
        std::make_unique<TDataTable>(directory_, TrimBlanks(table_name_), exclusive_, temporary_));
    table->SetDisplayName(table_name_);
    table->SetReadOnlyRequest(read_only_);
    fresh = true;
  }
  table->AddCursor();
  try {
    if (!table->Opened()) {
      table->Open();
      directory_.JoinTransaction(*table);
    } else if (!table->Exclusive() && !table->InTransaction())
      table->VerifyHeaders();
    table_ = table;
    AllocateBuffers();
    if (table->IndexesNeedRebuild()) table->RebuildIndexes();
    index_ = 0;
    SetBof();
  } catch (...) {
    table_ = nullptr;
    table->RemoveCursor();
    if (table->OpenCount() == 0) {
      table->Close();
      if (fresh || !table->Opened()) directory_.UnregisterTable(*table);
    }
    throw;
  }
}

void TDataCursor::AllocateBuffers() {
  const std::size_t size = std::size_t(table_->Data().RecordSize());
  current_.assign(size, 0);
  saved_.assign(size, 0);
  work_.assign(size, 0);
  previous_.assign(size, 0);
  key_a_.assign(kMaxKeyLength + 8, 0);
  key_b_.assign(kMaxKeyLength + 8, 0);
  blobs_.reset();
  if (table_->HasBlobFields()) blobs_ = std::make_unique<TBlobBuffers>(*table_);
}

void TDataCursor::CloseTable() noexcept {
  if (!table_) return;
  CancelEdit();
  blobs_.reset();
  TDataTable* table = std::exchange(table_, nullptr);
  table->RemoveCursor();
  // A table in the session's transaction stays open until it ends.
  if (table->OpenCount() > 0 || table->Locked() || table->InTransaction()) return;
  if (directory_.KeepTablesOpen() && !table->Exclusive() && table->Opened()) return;
  const bool opened = table->Opened();
  table->Close(temporary_);
  directory_.UnregisterTable(*table);
  state_ = TState::Bof;
  if (temporary_ && opened) {
    // A temporary table goes with its last cursor.
    using TExt = TDataEngine::TExtension;
    for (TExt ext : {TExt::DataTemp, TExt::IndexTemp, TExt::BlobTemp}) {
      const std::string name = directory_.FileName(table_name_, ext);
      if (directory_.Files().SharedFileExists(name, directory_.InMemory()))
        directory_.Files().DeleteSharedFile(name, directory_.InMemory());
    }
  }
}

namespace {
// Reads the data header of a closed table as a check that it exists and
// is a table of this engine (11010, 12035, 12036).
void CheckTableFile(TDataDirectory& directory, const std::string& name, bool temporary) {
  TSimpleTableContext context;
  TDataFile file(directory.DataFileName(name, temporary), name, directory.InMemory(), context, directory.Files());
  file.SetReadOnly(true);
  file.Open();
  try {
    file.ReadHeader();
  } catch (const EGavrixEngineError& e) {
    if (e.ErrorCode() == GAVRIX_READERR)
      Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_BADSIGNATURE, .ErrorTableName = name});
    throw;
  }
  const TDataHeader& h = file.Header();
  const TDigest standard = Md5(kDefaultEngineSignature);
  if (h.Version != kTableFormatVersion)
    Engine().RaiseError(
        TErrorInfo{.ErrorCode = h.Version < 7 ? GAVRIX_OLDVERSION : GAVRIX_BADSIGNATURE, .ErrorTableName = name});
  if (std::memcmp(h.Signature, Engine().SignatureDigest().data(), 16) != 0 &&
      std::memcmp(h.Signature, standard.data(), 16) != 0)
    Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_BADSIGNATURE, .ErrorTableName = name});
}
}  // namespace

void TDataCursor::DeleteTable() {
  CheckStructureChange(false);
  CheckTableFile(directory_, table_name_, temporary_);
  TDataTable* table = directory_.FindTable(table_name_);
  if (table && table->Opened() && (table->OpenCount() > 0 || !directory_.KeepTablesOpen())) Raise(GAVRIX_OSEACCES);
  if (table) table->Close();
  auto& registry = directory_.Files();
  using TExt = TDataEngine::TExtension;
  const bool mem = directory_.InMemory();
  auto check = [&](std::int64_t r) {
    if (r < 0) Raise(std::uint16_t(-r));
  };
  check(registry.DeleteSharedFile(directory_.DataFileName(table_name_, temporary_), mem));
  check(registry.DeleteSharedFile(directory_.FileName(table_name_, temporary_ ? TExt::IndexTemp : TExt::Index), mem));
  const std::string blob = directory_.FileName(table_name_, temporary_ ? TExt::BlobTemp : TExt::Blob);
  if (registry.SharedFileExists(blob, mem)) check(registry.DeleteSharedFile(blob, mem));
  if (table) directory_.UnregisterTable(*table);
}

void TDataCursor::RenameTable(std::string_view new_name) {
  CheckStructureChange(false);
  CheckTableFile(directory_, table_name_, temporary_);
  TDataTable* table = directory_.FindTable(table_name_);
  if (table && table->Opened()) Raise(GAVRIX_OSEACCES);
  using TExt = TDataEngine::TExtension;
  const bool mem = directory_.InMemory();
  const TExt kinds[3][2] = {{TExt::Data, TExt::DataTemp}, {TExt::Index, TExt::IndexTemp}, {TExt::Blob, TExt::BlobTemp}};
  auto& registry = directory_.Files();
  for (const auto& kind : kinds) {
    const TExt ext = kind[temporary_ ? 1 : 0];
    const std::string from = directory_.FileName(table_name_, ext);
    if (!registry.SharedFileExists(from, mem)) continue;
    const std::int64_t r = registry.RenameSharedFile(from, mem, directory_.FileName(new_name, ext));
    if (r < 0) Raise(std::uint16_t(-r));
  }
  if (table) directory_.UnregisterTable(*table);
  table_name_ = TrimBlanks(new_name);
}

// --- Hooks ----------------------------------------------------------------------------------

void TDataCursor::RunTrigger(TTriggerKind kind, std::span<std::uint8_t> record, std::int64_t number) {
  if (triggers_disabled_) return;
  hook_record_ = record;
  hook_record_number_ = number;
  if (Trigger) {
    Trigger(*this, kind);
    return;
  }
  const TEngineHooks& h = Engine().Hooks;
  const std::function<void(TDataCursor&)>* hook = nullptr;
  switch (kind) {
    case TTriggerKind::tkBeforeInsert: hook = &h.BeforeInsert; break;
    case TTriggerKind::tkAfterInsert: hook = &h.AfterInsert; break;
    case TTriggerKind::tkBeforeUpdate: hook = &h.BeforeUpdate; break;
    case TTriggerKind::tkAfterUpdate: hook = &h.AfterUpdate; break;
    case TTriggerKind::tkBeforeDelete: hook = &h.BeforeDelete; break;
    case TTriggerKind::tkAfterDelete: hook = &h.AfterDelete; break;
  }
  if (hook && *hook) (*hook)(*this);
}

TErrorAction TDataCursor::AskErrorHook(TErrorKind kind, const EGavrixEngineError& e, std::span<std::uint8_t> record,
                                       std::int64_t number) {
  if (triggers_disabled_) return TErrorAction::eaFail;
  hook_record_ = record;
  hook_record_number_ = number;
  if (ErrorHook) return ErrorHook(*this, kind, e);
  const TEngineHooks& h = Engine().Hooks;
  const auto& hook = kind == TErrorKind::ekInsert ? h.InsertError : kind == TErrorKind::ekUpdate ? h.UpdateError : h.DeleteError;
  if (hook && hook(*this, e.ErrorCode())) return TErrorAction::eaRetry;
  return TErrorAction::eaFail;
}

template <typename Attempt>
void TDataCursor::WithErrorHook(TErrorKind kind, std::span<std::uint8_t> record, std::int64_t number, Attempt attempt) {
  for (;;) {
    try {
      attempt();
      return;
    } catch (const EGavrixEngineError& e) {
      switch (AskErrorHook(kind, e, record, number)) {
        case TErrorAction::eaFail: throw;
        case TErrorAction::eaAbort: throw EAbort();
        case TErrorAction::eaRetry: break;
      }
    }
  }
}

// --- Write path -------------------------------------------------------------------------------

void TDataCursor::CheckConstraints(std::span<const std::uint8_t> record) const {
  const TDataFile& data = Data();
  const std::uint32_t locale = data.Header().LocaleID;
  for (const TFieldDescriptor& f : data.Fields()) {
    const std::string_view min = f.MinValue.View(), max = f.MaxValue.View();
    if (!f.Required && min.empty() && max.empty()) continue;
    const bool has_value = record[f.Offset] != 0;
    if (f.Required && !has_value) Raise(GAVRIX_REQDERR, f.Name.Get());
    if (!has_value && f.Type != ftEngineString) continue;
    const TFieldValue value = ReadFieldValue(data, record, f.FieldNumber);
    if (!min.empty()) {
      auto c = CompareWithText(f, value, TrimBlanks(min), locale);
      if (c && *c < 0) Raise(GAVRIX_MINVALERR, f.Name.Get());
    }
    if (!max.empty()) {
      auto c = CompareWithText(f, value, TrimBlanks(max), locale);
      if (c && *c > 0) Raise(GAVRIX_MAXVALERR, f.Name.Get());
    }
  }
}

void TDataCursor::CheckUnique(std::span<const std::uint8_t> record, std::span<const std::uint8_t> old_record) const {
  TDataTable& t = Table();
  std::vector<std::uint8_t>& key = key_a_;
  std::vector<std::uint8_t>& old_key = key_b_;
  for (std::size_t slot : t.IndexSlots()) {
    const TIndexKey& k = t.Key(slot);
    if (!k.Unique()) continue;
    k.BuildKey(record, key.data());
    if (!old_record.empty()) {
      k.BuildKey(old_record, old_key.data());
      if (std::memcmp(key.data(), old_key.data(), k.KeyLength()) == 0) continue;
    }
    if (t.Tree(slot).KeyExists(key.data()))
      Raise(GAVRIX_KEYVIOL, {}, slot == 0 ? std::string("Primary") : t.Index().GetDescriptor(slot).IndexName);
  }
}

void TDataCursor::InsertKeys(std::span<const std::uint8_t> record, std::int64_t slot) {
  TDataTable& t = Table();
  std::vector<std::uint8_t>& key = key_a_;
  // Keys of a table no one else sees wait and go in sorted batches (see
  // TBTree::InsertKeyLater): those of non-unique indexes, and those of unique
  // ones that lie above every key so far; other unique keys were checked
  // against the tree and go in at once.
  const bool batch = t.Exclusive() && !t.InTransaction();
  for (std::size_t s : t.IndexSlots()) {
    TBTree& tree = t.Tree(s);
    t.Key(s).BuildKey(record, key.data());
    if (batch) tree.InsertKeyBatched(key.data(), std::uint32_t(slot), t.PendingKeyBudget());
    else tree.InsertKey(key.data(), std::uint32_t(slot));
  }
  InsertTextWords(record, slot);
}

void TDataCursor::DeleteKeys(std::span<const std::uint8_t> record) {
  TDataTable& t = Table();
  std::vector<std::uint8_t>& key = key_a_;
  for (std::size_t s : t.IndexSlots()) {
    t.Key(s).BuildKey(record, key.data());
    t.Tree(s).DeleteKey(key.data());
  }
  DeleteTextWords(record);
}

// --- Full-text index --------------------------------------------------------------------
//
// The words of a text-indexed field come from a string field's characters
// and from a MEMO field's plain value (decompressed): the stored value for
// the record as it is on disk, the value the post writes (still in its BLOB
// buffer) for the record being posted.

namespace {
std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
}  // namespace

void TDataCursor::InsertTextWords(std::span<const std::uint8_t> work, std::int64_t slot) {
  TDataTable& t = Table();
  TTextIndex* text = t.TextIndex();
  if (!text) return;
  const std::int32_t id = Load32(work.data() + kRecordIDOffset);
  std::vector<std::uint8_t> unused;
  for (std::int16_t n : t.TextIndexFields()) {
    const TFieldDescriptor* f = Data().FieldByNumber(n);
    if (!f) continue;
    std::string_view value;
    if (!IsBlobType(f->Type)) {
      value = t.StoredText(*f, work, unused);
    } else if (const TBlobField* b = t.FindBlobField(n)) {
      // A new record has exactly the value its post writes.
      if (const TBlobBuffer* posted = BlobPost(*b, work, {}, true).Write) value = AsText(posted->Data);
    }
    text->InsertText(n, value, id, std::uint32_t(slot));
  }
}

void TDataCursor::DeleteTextWords(std::span<const std::uint8_t> stored) {
  TDataTable& t = Table();
  TTextIndex* text = t.TextIndex();
  if (!text) return;
  const std::int32_t id = Load32(stored.data() + kRecordIDOffset);
  std::vector<std::uint8_t> memo;
  for (std::int16_t n : t.TextIndexFields())
    if (const TFieldDescriptor* f = Data().FieldByNumber(n)) text->DeleteText(n, t.StoredText(*f, stored, memo), id);
}

bool TDataCursor::UpdateTextWords(std::span<const std::uint8_t> old, std::span<const std::uint8_t> work,
                                  std::int64_t slot) {
  TDataTable& t = Table();
  TTextIndex* text = t.TextIndex();
  if (!text) return false;
  const std::int32_t old_id = Load32(old.data() + kRecordIDOffset);
  const std::int32_t new_id = Load32(work.data() + kRecordIDOffset);
  const bool same_id = old_id == new_id;
  bool changed = false;
  std::vector<std::uint8_t> before_bytes, unused;
  for (std::int16_t n : t.TextIndexFields()) {
    const TFieldDescriptor* f = Data().FieldByNumber(n);
    if (!f) continue;
    std::string_view before, after;
    if (!IsBlobType(f->Type)) {
      before = t.StoredText(*f, old, unused);
      after = t.StoredText(*f, work, unused);
      if (same_id && before == after) continue;
    } else {
      const TBlobField* b = t.FindBlobField(n);
      if (!b) continue;
      const TBlobPost post = BlobPost(*b, work, old, false);
      // A value the post keeps keeps its words (unless the RecordID changed).
      if (!post.Write && !post.Clear && same_id) continue;
      before = t.StoredText(*f, old, before_bytes);
      after = post.Write ? AsText(post.Write->Data) : post.Clear ? std::string_view() : before;
    }
    text->UpdateText(n, before, old_id, after, new_id, std::uint32_t(slot));
    changed = true;
  }
  return changed;
}

std::vector<std::uint32_t> TDataCursor::SearchText(std::string_view field, std::string_view term, bool wildcards) {
  const int n = FieldNumber(field);
  TDataTable& t = Table();
  TTextIndex* text = t.TextIndex();
  if (!text) return {};
  TReadScope read(t);
  return text->Search(std::int16_t(n), term, wildcards);
}

void TDataCursor::FlushAfterWrite(bool index_changed, bool blob_written) {
  TDataTable& t = Table();
  if (!t.Exclusive()) {
    t.Flush(TFlushOptions{
        .ForceDataHeader = true, .ForceBlobHeader = blob_written, .ForceIndexHeader = index_changed});
  } else {
    t.Data().MarkHeaderChanged();
    if (index_changed && t.IndexPages()) t.IndexPages()->MarkHeaderChanged();
    if (blob_written && t.Blobs()) t.Blobs()->MarkHeaderChanged();
  }
}

// --- BLOBs ---------------------------------------------------------------------------------

TBlobBuffers& TDataCursor::Blobs() const {
  CheckOpen();
  if (!blobs_) Raise(GAVRIX_NOTABLOB);
  return *blobs_;
}

std::int64_t TDataCursor::OpenBlob(int field, std::span<std::uint8_t> record, TBlobOpenMode mode) {
  TBlobBuffers& blobs = Blobs();
  if (record.size() < std::size_t(RecordSize())) Raise(GAVRIX_FILECORRUPT);
  if (mode == TBlobOpenMode::ReadWrite && ReadOnly()) Raise(GAVRIX_OSEACCES);
  TReadScope read(Table());
  return blobs.OpenBlob(field, record, mode);
}

std::int64_t TDataCursor::ReadBlob(int field, std::span<const std::uint8_t> record, std::int64_t offset,
                                   std::span<std::uint8_t> destination) {
  return Blobs().ReadBlob(field, record, offset, destination);
}

void TDataCursor::WriteBlob(int field, std::span<std::uint8_t> record, std::int64_t offset,
                            std::span<const std::uint8_t> source) {
  Blobs().WriteBlob(field, record, offset, source);
}

void TDataCursor::TruncateBlob(int field, std::span<std::uint8_t> record, std::int64_t new_size) {
  Blobs().TruncateBlob(field, record, new_size);
}

void TDataCursor::CloseBlob(int field, std::span<std::uint8_t> record) { Blobs().CloseBlob(field, record); }

std::int64_t TDataCursor::BlobSize(int field, std::span<std::uint8_t> record) {
  TBlobBuffers& blobs = Blobs();
  const TFieldDescriptor* f = field > 0 ? Data().FieldByNumber(field) : nullptr;
  if (!f || !IsBlobType(f->Type)) Raise(GAVRIX_NOTABLOB, f ? f->Name.Get() : std::to_string(field));
  if (record.size() < std::size_t(RecordSize())) Raise(GAVRIX_FILECORRUPT);
  const std::int32_t first = Load32(record.data() + f->Offset + 1);
  if (first < 0) {
    const TBlobBuffer* b = blobs.Buffer(-first);
    if (!b) Raise(GAVRIX_INVALIDBLOBHANDLE, f->Name.Get());
    return b->Size();
  }
  const std::int64_t size = OpenBlob(field, record, TBlobOpenMode::Read);
  blobs.CloseBlob(field, record);
  return size;
}

void TDataCursor::FreeBlobs(std::span<std::uint8_t> record) {
  if (blobs_) blobs_->FreeBlobs(true, record);
}

std::vector<std::uint8_t> TDataCursor::ReadBlobValue(int field) {
  TBlobBuffers& blobs = Blobs();
  if (state_ != TState::OnRecord) Raise(GAVRIX_NOCURRREC);
  TRecordBuffer record = current_;
  const std::int64_t size = OpenBlob(field, record, TBlobOpenMode::Read);
  std::vector<std::uint8_t> value(static_cast<std::size_t>(size));
  blobs.ReadBlob(field, record, 0, value);
  blobs.CloseBlob(field, record);
  // A re-read found newer references: the current record takes them.
  const TFieldDescriptor* f = Data().FieldByNumber(field);
  std::copy_n(record.begin() + f->Offset, 9, current_.begin() + f->Offset);
  return value;
}

void TDataCursor::SetBlobValue(std::span<std::uint8_t> record, int field, std::span<const std::uint8_t> value) {
  OpenBlob(field, record, TBlobOpenMode::ReadWrite);
  TBlobBuffers& blobs = Blobs();
  blobs.TruncateBlob(field, record, 0);
  blobs.WriteBlob(field, record, 0, value);
}

TDataCursor::TBlobPost TDataCursor::BlobPost(const TBlobField& f, std::span<const std::uint8_t> work,
                                             std::span<const std::uint8_t> stored, bool new_record) const {
  const std::int32_t first = Load32(work.data() + f.Offset + 1);
  TBlobBuffer* b = first < 0 ? blobs_->Buffer(-first) : nullptr;
  // A new record's slot never holds its value yet (a reused slot's chain was
  // emptied when its record was deleted): any non-empty value is written.
  if (b && b->FieldDesc->FieldNo == f.FieldNo && b->OpenMode != TBlobOpenMode::InternalCopy &&
      (b->Modified || (new_record && b->Size() > 0)))
    return TBlobPost{.Write = b};
  return TBlobPost{.Clear = !new_record && !b && work[f.Offset] == 0 && stored[f.Offset] != 0};
}

bool TDataCursor::SaveRecordBlobs(std::span<std::uint8_t> work, std::span<const std::uint8_t> slot_image,
                                  std::int64_t slot, bool new_record) {
  TDataTable& t = Table();
  TBlobBuffers& blobs = *blobs_;
  bool written = false;
  for (const TBlobField& f : t.BlobFields()) {
    std::uint8_t* at = work.data() + f.Offset;
    const std::uint8_t* stored = slot_image.data() + f.Offset;
    const std::int32_t stored_first = Load32(stored + 1);
    const std::int32_t stored_stamp = Load32(stored + 5);
    // A stored record that names a value: its chain must stay intact until
    // the record naming the replacement is on disk (blob_file.h).
    const bool stored_value = !new_record && stored[0] != 0 && stored_first > 0;
    const TBlobPost post = BlobPost(f, work, slot_image, new_record);
    if (TBlobBuffer* b = post.Write) {
      b->Modified = true;
      b->RecordNo = slot;
      if (stored_value) {
        // The value goes to a new chain; the old one is freed after the
        // record is written.
        b->FirstBlock = 0;
        b->Stamp = 0;
        t.BlobFile().ReleaseChainLater(stored_first, stored_stamp);
      } else {
        // The slot's chain holds nothing a stored record reads (a deleted
        // record's, or one its record left empty): written in place.
        b->FirstBlock = stored_first;
        b->Stamp = stored_stamp;
      }
      continue;
    }
    // Unchanged: the stored reference stays (a new record has no value). A
    // field the caller set to NULL stops naming a value; its chain stays
    // with the slot and is emptied once the record is written.
    std::memcpy(at, stored, 9);
    if (new_record) at[0] = 0;
    if (post.Clear) {
      at[0] = 0;
      t.BlobFile().EmptyChainLater(stored_first, stored_stamp);
    }
  }
  Store32(work.data() + kRecordNumberOffset, std::int32_t(slot));
  written |= blobs.SaveBlobs(work);
  return written;
}

void TDataCursor::ReleasePostedBlobs(std::span<std::uint8_t> record) noexcept {
  if (!blobs_ || !table_) return;
  for (const TBlobField& f : table_->BlobFields()) {
    try {
      while (Load32(record.data() + f.Offset + 1) < 0) blobs_->CloseBlob(f.FieldNo, record);
    } catch (...) {
    }
    std::copy_n(current_.begin() + f.Offset, 9, record.begin() + f.Offset);
  }
}

void TDataCursor::UndoFailedWrite() noexcept {
  // A shared table's cache holds nothing but this operation's changes (each
  // write is flushed at once): dropping it and re-reading the headers leaves
  // the files as the last successful write left them.
  try {
    if (table_ && !table_->Exclusive() && !table_->InTransaction()) table_->DiscardChanges();
  } catch (...) {
  }
}

void TDataCursor::AppendRecord(std::span<std::uint8_t> record, const TAppendOptions& options) {
  CheckWritable();
  if (record.size() < std::size_t(RecordSize())) Raise(GAVRIX_FILECORRUPT);
  WithErrorHook(TErrorKind::ekInsert, record, -1, [&] { AppendAttempt(record, options); });
  ReleasePostedBlobs(record);
  if (options.PositionOnIt) {
    state_ = TState::OnRecord;
    if (index_ >= 0) {
      key_.assign(CurrentKey().KeyLength(), 0);
      CurrentKey().BuildKey(current_, key_.data());
    }
  }
}

void TDataCursor::AppendAttempt(std::span<std::uint8_t> record, const TAppendOptions& options) {
  TDataTable& t = Table();
  TDataFile& data = t.Data();
  std::fill(saved_.begin(), saved_.end(), 0);
  RunTrigger(TTriggerKind::tkBeforeInsert, record, -1);
  TWriteScope write(t);
  const std::int64_t head = data.Header().DeletedHead;
  const std::int64_t slot = head != 0 ? head : data.Header().NextRecord;
  Store32(saved_.data() + kRecordLinkOffset, std::int32_t(slot));
  TRecordLock record_lock(t, slot);
  // The slot's previous occupant: its BLOB chains pass to the new record.
  TRecordBuffer& previous = previous_;
  previous.clear();
  if (blobs_ && head != 0) ReadSlot(head, previous);
  bool changed = false;
  try {
    // Work record: the caller's values in the slot.
    std::copy_n(record.begin(), work_.size(), work_.begin());
    work_[kRecordStatusOffset] = 0;
    if (!options.KeepLink) Store32(work_.data() + kRecordLinkOffset, 0);
    std::int32_t autoinc_max = 0;
    bool has_autoinc = false;
    for (const TFieldDescriptor& f : data.Fields()) {
      if (!IsAutoInc(f)) continue;
      has_autoinc = true;
      if (work_[f.Offset] == 0 && !options.KeepAutoIncValues) {
        work_[f.Offset] = 1;
        Store32(work_.data() + f.Offset + 1, data.NextAutoIncValue());
      }
      if (work_[f.Offset]) autoinc_max = std::max(autoinc_max, Load32(work_.data() + f.Offset + 1));
    }
    CheckConstraints(work_);
    if (!keep_record_ids_) Store32(work_.data() + kRecordIDOffset, data.NextRecordID());
    if (options.ComputeHash) {
      const TDigest hash = data.RecordHash(work_);
      std::memcpy(work_.data() + kRecordHashOffset, hash.data(), hash.size());
    }
    if (!options.SkipUniquenessCheck) CheckUnique(work_, {});

    changed = true;
    TBufferHandle h = data.NewRecordSlot();
    if (!h || h->BlockNumber() != slot) Raise(GAVRIX_FILECORRUPT);
    std::memcpy(h->Data(), work_.data(), work_.size());
    h->MarkModified();
    h.Release();
    data.IncrementRecordCount();
    if (has_autoinc && autoinc_max > 0) data.NoteAutoIncValue(autoinc_max);
    data.NoteRecordID(Load32(work_.data() + kRecordIDOffset));
    InsertKeys(work_, slot);
    bool blob_written = false;
    if (blobs_) {
      if (previous.empty()) previous.assign(work_.size(), 0);
      const std::int32_t link = Load32(work_.data() + kRecordLinkOffset);
      blob_written = SaveRecordBlobs(work_, previous, slot, true);
      Store32(work_.data() + kRecordLinkOffset, link);
      TBufferHandle stored = data.GetRecord(slot);
      if (!stored) Raise(GAVRIX_FILECORRUPT);
      std::memcpy(stored->Data(), work_.data(), work_.size());
      stored->MarkModified();
    }
    current_ = work_;
    Store32(current_.data() + kRecordNumberOffset, std::int32_t(slot));
    recno_ = slot;
    Store32(record.data() + kRecordLinkOffset, std::int32_t(slot));
    FlushAfterWrite(true, blob_written);
  } catch (...) {
    if (changed) UndoFailedWrite();
    throw;
  }
  record_lock.Release();
  RunTrigger(TTriggerKind::tkAfterInsert, work_, slot);
}

void TDataCursor::EditRecord() {
  CheckWritable();
  if (state_ != TState::OnRecord) Raise(GAVRIX_NOCURRREC);
  TDataTable& t = Table();
  const bool pessimistic = t.Session().Settings.LockProtocol == TLockProtocol::lpPessimistic && !t.Exclusive();
  if (pessimistic && !edit_locked_) {
    t.LockRecord(recno_);
    edit_locked_ = true;
  }
  TReadScope read(t);
  TRecordBuffer now;
  if (!ReadSlot(recno_, now) || !SameHash(now, current_)) {
    CancelEdit();
    Raise(GAVRIX_KEYORRECDELETED);
  }
  saved_ = current_;
  editing_ = true;
}

void TDataCursor::CancelEdit() noexcept {
  if (edit_locked_ && table_) table_->UnlockRecord(recno_);
  edit_locked_ = false;
  editing_ = false;
}

void TDataCursor::ModifyRecord(std::span<std::uint8_t> record, bool position, bool skip_uniqueness_check,
                               bool reposition) {
  CheckWritable();
  if (state_ != TState::OnRecord) Raise(GAVRIX_NOCURRREC);
  if (record.size() < std::size_t(RecordSize())) Raise(GAVRIX_FILECORRUPT);
  if (!editing_) saved_ = current_;
  WithErrorHook(TErrorKind::ekUpdate, record, recno_, [&] { ModifyAttempt(record, skip_uniqueness_check); });
  CancelEdit();
  ReleasePostedBlobs(record);
  if (reposition) std::copy(current_.begin(), current_.end(), record.begin());
  Store32(record.data() + kRecordLinkOffset, std::int32_t(recno_));
  if (position && index_ >= 0) {
    key_.assign(CurrentKey().KeyLength(), 0);
    CurrentKey().BuildKey(current_, key_.data());
  }
}

void TDataCursor::ModifyAttempt(std::span<std::uint8_t> record, bool skip_uniqueness_check) {
  TDataTable& t = Table();
  TDataFile& data = t.Data();
  RunTrigger(TTriggerKind::tkBeforeUpdate, record, recno_);
  TWriteScope write(t);
  const std::int64_t slot = recno_;
  std::optional<TRecordLock> record_lock;
  TRecordBuffer old;
  if (!ReadSlot(slot, old)) Raise(GAVRIX_KEYORRECDELETED);
  if (!t.Exclusive()) {
    if (!SameHash(saved_, old)) Raise(GAVRIX_KEYORRECDELETED);
    if (!edit_locked_) record_lock.emplace(t, slot);
  }
  bool changed = false;
  try {
    std::copy_n(record.begin(), work_.size(), work_.begin());
    work_[kRecordStatusOffset] = 0;
    Store32(work_.data() + kRecordLinkOffset, 0);
    CheckConstraints(work_);
    if (!keep_record_ids_) std::memcpy(work_.data() + kRecordIDOffset, old.data() + kRecordIDOffset, 4);
    const TDigest hash = data.RecordHash(work_);
    std::memcpy(work_.data() + kRecordHashOffset, hash.data(), hash.size());
    if (!skip_uniqueness_check) CheckUnique(work_, old);
    changed = true;
    // Keys before BLOBs: the old words of a MEMO come from its stored value,
    // whose chain the post then overwrites in place.
    bool key_changed = false;
    std::vector<std::uint8_t>& a = key_a_;
    std::vector<std::uint8_t>& b = key_b_;
    for (std::size_t s : t.IndexSlots()) {
      const TIndexKey& k = t.Key(s);
      k.BuildKey(old, a.data());
      k.BuildKey(work_, b.data());
      if (std::memcmp(a.data(), b.data(), k.KeyLength()) == 0) continue;
      t.Tree(s).DeleteKey(a.data());
      t.Tree(s).InsertKey(b.data(), std::uint32_t(slot));
      key_changed = true;
    }
    if (UpdateTextWords(old, work_, slot)) key_changed = true;
    bool blob_written = false;
    if (blobs_) {
      blob_written = SaveRecordBlobs(work_, old, slot, false);
      Store32(work_.data() + kRecordLinkOffset, 0);
    }
    TBufferHandle h = data.GetRecord(slot);
    if (!h) Raise(GAVRIX_FILECORRUPT);
    std::memcpy(h->Data(), work_.data(), work_.size());
    h->MarkModified();
    h.Release();
    data.NoteRecordID(Load32(work_.data() + kRecordIDOffset));
    current_ = work_;
    Store32(current_.data() + kRecordNumberOffset, std::int32_t(slot));
    FlushAfterWrite(key_changed, blob_written);
  } catch (...) {
    if (changed) UndoFailedWrite();
    throw;
  }
  RunTrigger(TTriggerKind::tkAfterUpdate, work_, slot);
}

void TDataCursor::DeleteRecord(std::span<const std::uint8_t> record, bool position) {
  CheckWritable();
  if (state_ != TState::OnRecord) Raise(GAVRIX_NOCURRREC);
  TRecordBuffer caller(record.begin(), record.end());
  WithErrorHook(TErrorKind::ekDelete, caller, recno_, [&] { DeleteAttempt(caller); });
  CancelEdit();
  state_ = TState::Between;
  (void)position;
}

void TDataCursor::DeleteAttempt(std::span<const std::uint8_t> record) {
  TDataTable& t = Table();
  TDataFile& data = t.Data();
  saved_ = current_;
  RunTrigger(TTriggerKind::tkBeforeDelete, current_, recno_);
  TWriteScope write(t);
  const std::int64_t slot = recno_;
  std::optional<TRecordLock> record_lock;
  if (!edit_locked_) record_lock.emplace(t, slot);
  TRecordBuffer old;
  const bool present = ReadSlot(slot, old);
  if (!t.Exclusive() && (!present || !SameHash(record, old))) Raise(GAVRIX_KEYORRECDELETED);
  if (!present) Raise(GAVRIX_KEYORRECDELETED);
  bool changed = false;
  try {
    changed = true;
    // The record's words leave the full-text index before its BLOB values
    // are emptied: a MEMO's words are read from its stored value.
    DeleteKeys(old);
    // The deleted record keeps naming its chains, which stay with the slot
    // for its next record; they are emptied once the deletion is written.
    if (blobs_)
      for (const TBlobField& f : t.BlobFields())
        t.BlobFile().EmptyChainLater(Load32(old.data() + f.Offset + 1), Load32(old.data() + f.Offset + 5));
    if (!data.DeleteRecordSlot(slot)) Raise(GAVRIX_FILECORRUPT);
    FlushAfterWrite(true, false);
  } catch (...) {
    if (changed) UndoFailedWrite();
    throw;
  }
  std::fill(work_.begin(), work_.end(), 0);
  RunTrigger(TTriggerKind::tkAfterDelete, work_, slot);
}

// --- Reading -----------------------------------------------------------------------------

bool TDataCursor::ReadSlot(std::int64_t n, TRecordBuffer& out) {
  TDataFile& data = Table().Data();
  if (n < 1 || n > data.BlockCount()) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    TBufferHandle h = data.GetRecord(n, nullptr, false);
    if (!h) continue;  // another process changed the table: caches dropped
    out.assign(h->Data(), h->Data() + h->DataSize());
    if (out[kRecordStatusOffset] != 0) return false;
    Store32(out.data() + kRecordNumberOffset, std::int32_t(n));  // the bookmark, in memory
    return true;
  }
  Raise(GAVRIX_FILECORRUPT);
}

void TDataCursor::SetBof() noexcept {
  state_ = TState::Bof;
  recno_ = 0;
  key_.clear();
}

void TDataCursor::SetEof() noexcept {
  state_ = TState::Eof;
  recno_ = 0;
  key_.clear();
}

void TDataCursor::SetIndex(int number) {
  CheckOpen();
  if (number != kNaturalOrder && (number < 0 || std::size_t(number) > table_->Index().SecondaryCount()))
    Raise(GAVRIX_OUTOFRANGE);
  if (number == index_) return;
  index_ = number;
  if (state_ == TState::OnRecord && index_ >= 0) {
    key_.assign(CurrentKey().KeyLength(), 0);
    CurrentKey().BuildKey(current_, key_.data());
  } else if (state_ != TState::OnRecord) {
    SetBof();
  }
}

void TDataCursor::SetIndex(std::string_view name) {
  CheckOpen();
  const std::string n = TrimBlanks(name);
  if (n.empty() || SameNameNoCase(n, "Primary")) return SetIndex(0);
  for (std::size_t k = 1; k <= table_->Index().SecondaryCount(); ++k)
    if (SameNameNoCase(table_->Index().GetDescriptor(k).IndexName, n)) return SetIndex(int(k));
  // The message's name slot is the field's: an unknown index name goes there.
  Raise(GAVRIX_OUTOFRANGE, n);
}

std::string TDataCursor::IndexName(int number) const {
  if (number == 0) return "Primary";
  if (number < 0) return {};
  return Table().Index().GetDescriptor(std::size_t(number)).IndexName;
}

void TDataCursor::First() {
  CheckOpen();
  SetBof();
  Next();
  if (state_ != TState::OnRecord) SetBof();
}

void TDataCursor::Last() {
  CheckOpen();
  SetEof();
  Prior();
  if (state_ != TState::OnRecord) SetEof();
}

bool TDataCursor::LoadFromTree(const TBTree::TPosition& p) {
  TBTree& tree = CurrentTree();
  key_.assign(CurrentKey().KeyLength(), 0);
  const std::uint32_t n = tree.ReadEntry(p, key_.data());
  if (!ReadSlot(n, current_)) Raise(GAVRIX_INDEXCORRUPT, {}, IndexName(index_));
  recno_ = n;
  state_ = TState::OnRecord;
  return true;
}

bool TDataCursor::NaturalStep(bool forward, std::int64_t from) {
  TDataFile& data = Table().Data();
  const std::int64_t count = data.BlockCount();
  for (std::int64_t n = from; forward ? n <= count : n >= 1; n += forward ? 1 : -1) {
    TBufferHandle h = data.GetRecord(n, nullptr, true, forward ? TScanDirection::Forward : TScanDirection::Backward);
    if (!h) return NaturalStep(forward, n);  // caches dropped: read again
    if (h->Data()[kRecordStatusOffset] != 0) continue;
    current_.assign(h->Data(), h->Data() + h->DataSize());
    Store32(current_.data() + kRecordNumberOffset, std::int32_t(n));
    recno_ = n;
    state_ = TState::OnRecord;
    return true;
  }
  forward ? SetEof() : SetBof();
  return false;
}

bool TDataCursor::IndexStep(bool forward) {
  TBTree& tree = CurrentTree();
  const TIndexKey& k = CurrentKey();
  TBTree::TPosition p;
  if (forward) {
    if (state_ == TState::Bof || key_.empty()) {
      p = tree.First();
    } else {
      p = tree.SearchNearest(key_.data(), k.KeyLength());
      if (p && state_ != TState::Between) {
        std::vector<std::uint8_t> at(k.KeyLength());
        tree.ReadEntry(p, at.data());
        if (std::memcmp(at.data(), key_.data(), at.size()) == 0) p = tree.Next(p);
      }
    }
  } else {
    if (state_ == TState::Eof || key_.empty()) {
      p = tree.Last();
    } else {
      p = tree.SearchNearest(key_.data(), k.KeyLength());
      p = p ? tree.Prior(p) : tree.Last();
    }
  }
  if (!p) {
    forward ? SetEof() : SetBof();
    return false;
  }
  return LoadFromTree(p);
}

bool TDataCursor::Next() {
  CheckOpen();
  if (state_ == TState::Eof) return false;
  TReadScope read(Table());
  if (index_ < 0) return NaturalStep(true, state_ == TState::Bof ? 1 : recno_ + 1);
  return IndexStep(true);
}

bool TDataCursor::Prior() {
  CheckOpen();
  if (state_ == TState::Bof) return false;
  TReadScope read(Table());
  if (index_ < 0) return NaturalStep(false, state_ == TState::Eof ? Table().Data().BlockCount() : recno_ - 1);
  return IndexStep(false);
}

void TDataCursor::Refresh() {
  CheckOpen();
  CancelEdit();  // re-reading the record ends an edit
  if (state_ != TState::OnRecord) return;
  TReadScope read(Table());
  if (!ReadSlot(recno_, current_)) Raise(GAVRIX_KEYORRECDELETED);
}

bool TDataCursor::Search(std::span<const std::uint8_t> record, std::size_t field_count, std::size_t string_prefix,
                         bool exact) {
  CheckOpen();
  if (index_ < 0) Raise(GAVRIX_OUTOFRANGE);
  if (record.size() < std::size_t(RecordSize())) Raise(GAVRIX_FILECORRUPT);
  TReadScope read(Table());
  const TIndexKey& k = CurrentKey();
  std::vector<std::uint8_t> key(k.KeyLength());
  k.BuildKey(record, key.data());
  std::size_t n;
  if (field_count == 0 && string_prefix == 0)
    n = k.Unique() ? k.KeyLength() : k.KeyLength() - kRecordIDSuffixLength;
  else
    n = k.PartialLength(field_count, string_prefix);
  n = std::min(n, k.KeyLength());
  k.FillKeyLow(key.data(), n);
  TBTree::TPosition p = CurrentTree().SearchNearest(key.data(), n);
  if (!p) {
    if (!exact) SetEof();
    return false;
  }
  std::vector<std::uint8_t> found(k.KeyLength());
  CurrentTree().ReadEntry(p, found.data());
  const bool equal = k.CompareKeys(found.data(), key.data(), n) == 0;
  if (exact && !equal) return false;
  LoadFromTree(p);
  return exact ? true : equal || true;
}

bool TDataCursor::FindKey(std::span<const std::uint8_t> record, std::size_t field_count, std::size_t string_prefix) {
  return Search(record, field_count, string_prefix, true);
}

bool TDataCursor::FindNearest(std::span<const std::uint8_t> record, std::size_t field_count,
                              std::size_t string_prefix) {
  return Search(record, field_count, string_prefix, false);
}

void TDataCursor::RestorePosition(TState state, std::int64_t record_number, std::span<const std::uint8_t> key) {
  CheckOpen();
  CancelEdit();
  if (state == TState::Bof) return SetBof();
  if (state == TState::Eof) return SetEof();
  TReadScope read(Table());
  if (index_ < 0) {
    key_.clear();
    recno_ = std::max<std::int64_t>(record_number, 0);
    state_ = state == TState::OnRecord && ReadSlot(recno_, current_) ? TState::OnRecord : TState::Between;
    return;
  }
  const TIndexKey& k = CurrentKey();
  if (key.size() != k.KeyLength()) Raise(GAVRIX_INVALIDKEY, {}, IndexName(index_));
  key_.assign(key.begin(), key.end());
  recno_ = 0;
  state_ = TState::Between;
  if (state != TState::OnRecord) return;
  const TBTree::TPosition p = CurrentTree().SearchNearest(key_.data(), key_.size());
  if (!p) return;
  std::vector<std::uint8_t> at(k.KeyLength());
  CurrentTree().ReadEntry(p, at.data());
  if (std::memcmp(at.data(), key_.data(), at.size()) == 0) LoadFromTree(p);
}

std::int64_t TDataCursor::RecordCount() {
  CheckOpen();
  TReadScope read(Table());
  return Table().Data().Header().RecordCount;
}

std::uint64_t TDataCursor::Position() {
  CheckOpen();
  if (state_ != TState::OnRecord) return 0;
  if (index_ < 0) return std::uint64_t(recno_);
  TReadScope read(Table());
  TBTree::TPosition p = CurrentTree().SearchNearest(key_.data(), CurrentKey().KeyLength());
  return p ? CurrentTree().KeyPosition(p) : 0;
}

bool TDataCursor::GotoPosition(std::uint64_t position) {
  CheckOpen();
  TReadScope read(Table());
  if (index_ < 0) {
    TRecordBuffer r;
    if (!ReadSlot(std::int64_t(position), r)) return false;
    current_ = r;
    recno_ = std::int64_t(position);
    state_ = TState::OnRecord;
    return true;
  }
  TBTree::TPosition p = CurrentTree().GotoPosition(position);
  if (!p) return false;
  return LoadFromTree(p);
}

}  // namespace gavrix
