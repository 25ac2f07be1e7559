/*
 * Runs a cursor's table life cycle and its hooks. It creates, opens, closes, deletes and renames
 * tables held in a directory's shared table registry, sizes the record and key buffers when a
 * table opens, and dispatches triggers and error hooks. A table object is shared: each cursor adds
 * itself on open and removes itself on close. The last cursor closes and unregisters the table
 * unless a table lock, the session's transaction or KeepTablesOpen keeps it. Every structure
 * change first commits the active transaction and requires the cursor to have no table open.
 */
#include "engine/table/data_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/date_time.h"
#include "engine/table/data_cursor_scopes.h"
#include "engine/table/local_session.h"
#include "engine/table/record.h"
#include "platform/guid.h"

namespace gavrix {

using namespace data_cursor_detail;

// --- Construction and life cycle -----------------------------------------------------

namespace {
// A temporary table lives in the session's private directory unless the
// engine creates temporary tables in their database.
TDataDirectory& TableDirectory(TDataDirectory& directory, bool temporary) {
  // In-memory directories, and the engine setting, keep a temporary table in its own directory;
  // otherwise it goes to the session's private directory, chosen once at construction.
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

// Read-only when the cursor asked for it or when the open table itself is read-only.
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
  // The transaction is committed before any check, so even a structure change that then raises has
  // ended it.
  directory_.CommitActiveTransaction();
  if (table_) Raise(GAVRIX_TABLEOPEN);
  // Creating needs an exclusive, writable cursor; delete and rename skip these two checks.
  if (create && !exclusive_) Raise(GAVRIX_NEEDEXCLACCESS);
  if (create && read_only_) Raise(GAVRIX_OSEACCES);
  if (directory_.ReadOnly()) Raise(GAVRIX_OSEACCES);
}

void TDataCursor::CreateTable(TTableDefinition definition) {
  CheckStructureChange(true);
  ValidateTableDefinition(definition, table_name_);
  // An existing table file raises, and so does a registered table that is still open or locked.
  if (directory_.TableExists(table_name_, temporary_)) Raise(GAVRIX_TABLEEXISTS);
  TDataTable* table = directory_.FindTable(table_name_);
  if (table && (table->OpenCount() > 0 || table->Locked())) Raise(GAVRIX_OSEACCES);
  // A table registered only for this creation is unregistered again, whether Create succeeds or
  // throws.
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
    // A table is in use if any cursor has it, it is locked, or KeepTablesOpen keeps it open; then
    // an exclusive request, or an exclusive table, conflicts.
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
    // A table opened now joins the session's transaction; an already open shared table outside a
    // transaction re-verifies its headers instead.
    if (!table->Opened()) {
      table->Open();
      directory_.JoinTransaction(*table);
    } else if (!table->Exclusive() && !table->InTransaction())
      table->VerifyHeaders();
    table_ = table;
    AllocateBuffers();
    if (table->IndexesNeedRebuild()) table->RebuildIndexes();
    // A fresh open starts on index 0 with no range, before the first record.
    index_ = 0;
    range_.reset();
    SetBof();
  } catch (...) {
    // Undoes this cursor's registration; the last cursor closes the table and unregisters it if
    // this call registered it or it did not stay open.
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
  // Four record buffers are sized to the record; the two key buffers get kMaxKeyLength plus 8
  // bytes.
  const std::size_t size = std::size_t(table_->Data().RecordSize());
  current_.assign(size, 0);
  saved_.assign(size, 0);
  work_.assign(size, 0);
  previous_.assign(size, 0);
  key_a_.assign(kMaxKeyLength + 8, 0);
  key_b_.assign(kMaxKeyLength + 8, 0);
  blobs_.reset();
  // BLOB buffers exist only for tables with BLOB fields.
  if (table_->HasBlobFields()) blobs_ = std::make_unique<TBlobBuffers>(*table_);
}

void TDataCursor::CloseTable() noexcept {
  if (!table_) return;
  // Any pending edit is cancelled before the table is let go.
  CancelEdit();
  blobs_.reset();
  TDataTable* table = std::exchange(table_, nullptr);
  table->RemoveCursor();
  // A table in the session's transaction stays open until it ends.
  if (table->OpenCount() > 0 || table->Locked() || table->InTransaction()) return;
  // With KeepTablesOpen, a shared table stays open and registered after its last cursor; an
  // exclusive one is still closed.
  if (directory_.KeepTablesOpen() && !table->Exclusive() && table->Opened()) return;
  // opened is read before Close, so the temporary files are deleted only if the table had been
  // open.
  const bool opened = table->Opened();
  table->Close(temporary_);
  directory_.UnregisterTable(*table);
  state_ = TState::Bof;
  if (temporary_ && opened) {
    // A temporary table goes with its last cursor.
    using TExt = TDataEngine::TExtension;
    // Each of the three temporary files is deleted only if it exists.
    for (TExt ext : {TExt::DataTemp, TExt::IndexTemp, TExt::BlobTemp}) {
      const std::string name = directory_.FileName(table_name_, ext);
      if (directory_.Files().SharedFileExists(name, directory_.InMemory()))
        directory_.Files().DeleteSharedFile(name, directory_.InMemory());
    }
  }
}

void TDataCursor::PostHeldRecords() {
  // Held records belong to the shared table, not to the cursor; without an open table there is
  // nothing to post.
  if (table_) table_->Finish();
}

void TDataCursor::DiscardHeldRecords() noexcept {
  if (table_) table_->Discard();
}

bool TDataCursor::CanHashAhead() const {
  if (Trigger || Engine().Hooks.BeforeInsert) return false;
  for (const TFieldDescriptor& f : Layout().Fields)
    if (f.Type == ftEngineInteger && f.SubType == fstAutoInc) return false;
  return true;
}

std::vector<std::string> TDataCursor::TakeNotices() {
  std::vector<std::string> lines;
  if (!table_) return lines;
  // Each notice the table collected is taken once and prefixed with "Warning: ".
  for (std::string& notice : table_->TakeNotices()) lines.push_back("Warning: " + std::move(notice));
  return lines;
}

namespace {
// Reads the data header of a closed table as a check that it exists and
// is a table of this engine (11010, 12035, 12036).
void CheckTableFile(TDataDirectory& directory, const std::string& name, bool temporary) {
  // A standalone read-only file and context check the header without registering the table.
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
  // Any version other than the current one raises: below 7 as an old version, otherwise as a bad
  // signature.
  if (h.Version != kTableFormatVersion)
    Engine().RaiseError(
        TErrorInfo{.ErrorCode = h.Version < 7 ? GAVRIX_OLDVERSION : GAVRIX_BADSIGNATURE, .ErrorTableName = name});
  // The stored digest must match either the engine's configured signature digest or the digest of
  // the default signature.
  if (std::memcmp(h.Signature, Engine().SignatureDigest().data(), 16) != 0 &&
      std::memcmp(h.Signature, standard.data(), 16) != 0)
    Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_BADSIGNATURE, .ErrorTableName = name});
}
}  // namespace

void TDataCursor::DeleteTable() {
  CheckStructureChange(false);
  CheckTableFile(directory_, table_name_, temporary_);
  TDataTable* table = directory_.FindTable(table_name_);
  // An open table blocks deletion if a cursor has it, or if it is open without KeepTablesOpen; a
  // table kept open with no cursor is closed here.
  if (table && table->Opened() && (table->OpenCount() > 0 || !directory_.KeepTablesOpen())) Raise(GAVRIX_OSEACCES);
  if (table) table->Close();
  auto& registry = directory_.Files();
  using TExt = TDataEngine::TExtension;
  const bool mem = directory_.InMemory();
  // Registry calls answer a negative error code on failure; check raises its positive value.
  auto check = [&](std::int64_t r) {
    if (r < 0) Raise(std::uint16_t(-r));
  };
  check(registry.DeleteSharedFile(directory_.DataFileName(table_name_, temporary_), mem));
  check(registry.DeleteSharedFile(directory_.FileName(table_name_, temporary_ ? TExt::IndexTemp : TExt::Index), mem));
  const std::string blob = directory_.FileName(table_name_, temporary_ ? TExt::BlobTemp : TExt::Blob);
  // The BLOB file is optional; the data and index files must both delete.
  if (registry.SharedFileExists(blob, mem)) check(registry.DeleteSharedFile(blob, mem));
  if (table) directory_.UnregisterTable(*table);
}

void TDataCursor::RenameTable(std::string_view new_name) {
  CheckStructureChange(false);
  CheckTableFile(directory_, table_name_, temporary_);
  TDataTable* table = directory_.FindTable(table_name_);
  // Any opened table blocks renaming, even one kept open with no cursor.
  if (table && table->Opened()) Raise(GAVRIX_OSEACCES);
  using TExt = TDataEngine::TExtension;
  const bool mem = directory_.InMemory();
  // Column 0 holds the permanent extensions and column 1 the temporary ones; a missing file of the
  // chosen kind is skipped.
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
  // The cursor now names the renamed table, trimmed of blanks as registered names are.
  table_name_ = TrimBlanks(new_name);
}

// --- Hooks ----------------------------------------------------------------------------------

void TDataCursor::RunTrigger(TTriggerKind kind, std::span<std::uint8_t> record, std::int64_t number) {
  // Disabled triggers skip both the cursor's trigger and the engine-wide hooks.
  if (triggers_disabled_) return;
  // The record and its number are stored so the hook can read them through the cursor during the
  // call.
  hook_record_ = record;
  hook_record_number_ = number;
  // A cursor trigger replaces the engine-wide hooks for every kind.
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
  // With triggers disabled every error fails without asking.
  if (triggers_disabled_) return TErrorAction::eaFail;
  hook_record_ = record;
  hook_record_number_ = number;
  if (ErrorHook) return ErrorHook(*this, kind, e);
  const TEngineHooks& h = Engine().Hooks;
  const auto& hook = kind == TErrorKind::ekInsert ? h.InsertError : kind == TErrorKind::ekUpdate ? h.UpdateError : h.DeleteError;
  // An engine-wide hook answering true asks for a retry; a missing hook, or false, means fail.
  if (hook && hook(*this, e.ErrorCode())) return TErrorAction::eaRetry;
  return TErrorAction::eaFail;
}

}  // namespace gavrix
