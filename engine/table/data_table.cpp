#include "engine/table/data_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/core/data_engine.h"
#include "engine/core/md5.h"
#include "engine/table/data_directory.h"
#include "engine/table/local_session.h"
#include "engine/table/record.h"
#include "platform/file.h"

namespace gavrix {
namespace {

using TExt = TDataEngine::TExtension;

bool KnownSignature(const std::uint8_t* signature) {
  const TDigest& engine = Engine().SignatureDigest();
  const TDigest standard = Md5(kDefaultEngineSignature);
  return std::memcmp(signature, engine.data(), 16) == 0 || std::memcmp(signature, standard.data(), 16) == 0;
}

}  // namespace

TDataTable::TDataTable(TDataDirectory& directory, std::string name, bool exclusive, bool temporary)
    : directory_(directory), name_(std::move(name)), exclusive_(exclusive), temporary_(temporary) {}

TDataTable::~TDataTable() { CloseFiles(); }

TLocalSession& TDataTable::Session() const noexcept { return directory_.Session(); }

bool TDataTable::ForceBufferFlush() const { return Session().Settings.ForceBufferFlush; }
bool TDataTable::StrictChangeDetection() const { return Session().Settings.StrictChangeDetection; }

void* TDataTable::CipherContext() const { return password_.HasContext() ? password_.Context().Data : nullptr; }

bool TDataTable::CheckForChanges() { return locks_ ? locks_->CheckForChanges() : false; }

std::string TDataTable::LockTableName() const { return DisplayName(); }
TEngineFile& TDataTable::LockDataFile() { return *data_; }
TSessionLockSettings TDataTable::SessionLockSettings() const {
  const TSessionSettings& s = Session().Settings;
  return TSessionLockSettings{.LockRetryCount = s.LockRetryCount,
                              .LockWaitTime = s.LockWaitTime,
                              .StrictChangeDetection = s.StrictChangeDetection};
}

bool TDataTable::RefreshIfChanged() {
  if (!data_->HeaderChanged()) return false;
  Refresh();
  return true;
}

void TDataTable::FlushChanges() {
  Flush(TFlushOptions{.ForceDataHeader = true, .ForceBlobHeader = true, .ForceIndexHeader = true});
}

void TDataTable::DiscardChanges() { Refresh(); }

TBlobFile& TDataTable::BlobFile() {
  if (!blob_) Raise(GAVRIX_NOTABLOB);
  return *blob_;
}

bool TDataTable::ReadCurrentRecord(std::int64_t record_no, std::vector<std::uint8_t>& image) {
  if (record_no < 1 || record_no > data_->BlockCount()) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    TBufferHandle h = data_->GetRecord(record_no);
    if (!h) continue;  // another process changed the table: caches dropped
    image.assign(h->Data(), h->Data() + h->DataSize());
    return true;
  }
  return false;
}

std::string TDataTable::DataFileName() const { return directory_.FileName(name_, temporary_ ? TExt::DataTemp : TExt::Data); }
std::string TDataTable::IndexFileName() const {
  return directory_.FileName(name_, temporary_ ? TExt::IndexTemp : TExt::Index);
}
std::string TDataTable::BlobFileName() const { return directory_.FileName(name_, temporary_ ? TExt::BlobTemp : TExt::Blob); }

void TDataTable::Raise(std::uint16_t code, std::string_view field, std::string_view index) const {
  Engine().RaiseError(TErrorInfo{.ErrorCode = code,
                                 .ErrorTableName = DisplayName(),
                                 .ErrorFieldName = std::string(field),
                                 .ErrorIndexName = std::string(index)});
}

const std::vector<std::size_t>& TDataTable::IndexSlots() const { return index_slots_; }

bool TDataTable::HasTextIndex() const noexcept {
  return index_ && index_->GetDescriptor(kTextIndexSlot).FieldCount > 0;
}

// --- Index objects -------------------------------------------------------------------

void TDataTable::MakeIndexObjects(std::uint32_t page_size) {
  if (page_size < kMinIndexPageSize || page_size > kMaxIndexPageSize || page_size % 8 != 0)
    Raise(GAVRIX_HEADERCORRUPT);
  index_ = std::make_unique<TIndexFile>(DisplayName(), page_size);
  auto pages = std::make_unique<TIndexPageFile>(*index_, IndexFileName(), directory_.InMemory(), *this,
                                                directory_.Files());
  pages->SetExclusive(exclusive_);
  pages->SetReadOnly(read_only_);
  index_pages_ = pages.get();
  index_->SetPageStore(std::move(pages));
  if (password_.HasContext()) index_->SetCipher(password_.Context());
}

void TDataTable::BuildKeys() {
  const TFieldResolver fields = MakeFieldResolver(data_->Fields());
  const auto& h = data_->Header();
  CollectNotices();
  // The trees go before the keys they use: their spill threads, joined as
  // they go, sort with those keys.
  text_index_.reset();
  trees_ = {};
  keys_ = {};
  index_slots_ = {0};
  for (std::size_t k = 1; k <= index_->SecondaryCount(); ++k) index_slots_.push_back(k);
  std::vector<std::size_t> slots = index_slots_;
  slots.push_back(kTextIndexSlot);
  for (std::size_t slot : slots) {
    keys_[slot] = std::make_unique<TIndexKey>(TIndexKey::Create(index_->GetDescriptor(slot), slot, fields,
                                                                std::size_t(h.RecordSize), h.LocaleID,
                                                                index_->PageSize(), DisplayName()));
    trees_[slot] = std::make_unique<TBTree>(*index_, slot, *keys_[slot]);
    // No other process changes an exclusive table's trees.
    trees_[slot]->SetSoleWriter(exclusive_);
    // Sorted runs of keys spill beside the index file.
    if (!directory_.InMemory()) trees_[slot]->SetSpillDirectory(directory_.Path(), directory_.Files());
    trees_[slot]->SetSpillOnThread(SpillsOnThread());
  }
  text_index_.reset();
  if (HasTextIndex()) text_index_ = std::make_unique<TTextIndex>(*trees_[kTextIndexSlot], text_params_);
}

void TDataTable::CreateFreshIndexFile() {
  MakeIndexObjects(data_->Header().IndexPageSize);
  index_pages_->CreateIndexFile();
  index_pages_->WriteHeader(true);
  index_pages_->WriteDescriptors();
  indexes_need_rebuild_ = true;
}

void TDataTable::OpenIndexFile() {
  MakeIndexObjects(data_->Header().IndexPageSize);
  try {
    index_pages_->OpenIndexFile();
  } catch (const EGavrixEngineError& e) {
    if (e.ErrorCode() != GAVRIX_OSENOENT && e.ErrorCode() != GAVRIX_READERR) throw;
    index_.reset();
    index_pages_ = nullptr;
    if (read_only_) throw;
    CreateFreshIndexFile();
  }
  text_params_ = index_->LoadTextIndexParams();
}

void TDataTable::OpenBlobFile() {
  blob_fields_.clear();
  if (!data_->HasBlobFields()) return;
  const std::uint32_t block_size = data_->Header().BlobBlockSize;
  if (block_size < std::uint32_t(kMinBlobBlockSize) || block_size > std::uint32_t(kMaxBlobBlockSize) ||
      block_size % 8 != 0)
    Raise(GAVRIX_HEADERCORRUPT);
  blob_ = std::make_unique<TBlobFile>(BlobFileName(), directory_.InMemory(), *this, DisplayName(),
                                      std::int32_t(block_size), directory_.Files());
  blob_->SetExclusive(exclusive_);
  blob_->SetReadOnly(read_only_);
  try {
    blob_->OpenBlobFile();
  } catch (const EGavrixEngineError& e) {
    // A table with BLOB fields cannot be used without its BLOB file: name
    // the file that is missing.
    if (e.ErrorCode() == GAVRIX_OSENOENT)
      Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_OSENOENT, .ErrorTableName = BlobFileName()});
    if (e.ErrorCode() == GAVRIX_READERR || e.ErrorCode() == GAVRIX_HEADERCORRUPT)
      Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_HEADERCORRUPT, .ErrorTableName = BlobFileName()});
    throw;
  }
  if (blob_->ReadOnly() || blob_->ReadOnlyAttribute()) read_only_ = true;
  for (const TFieldDescriptor& f : data_->Fields()) {
    if (!IsBlobType(f.Type)) continue;
    blob_fields_.push_back(TBlobField{
        .FieldNo = f.FieldNumber, .Name = f.Name.Get(), .Offset = f.Offset, .Compression = f.CompressionLevel});
  }
}

const TBlobField* TDataTable::FindBlobField(std::int32_t field_no) const noexcept {
  for (const TBlobField& f : blob_fields_)
    if (f.FieldNo == field_no) return &f;
  return nullptr;
}

std::string_view TDataTable::StoredText(const TFieldDescriptor& field, std::span<const std::uint8_t> image,
                                        std::vector<std::uint8_t>& storage) {
  if (image.size() < std::size_t(field.Offset) + 1 || image[field.Offset] == 0) return {};
  if (field.Type == ftEngineString) {
    const char* s = reinterpret_cast<const char*>(image.data() + field.Offset + 1);
    return std::string_view(s, strnlen(s, std::min<std::size_t>(field.PhysicalSize, image.size() - field.Offset - 1)));
  }
  const TBlobField* blob = FindBlobField(field.FieldNumber);
  if (!blob) return {};
  storage = ReadStoredBlobValue(*this, *blob, image);
  return std::string_view(reinterpret_cast<const char*>(storage.data()), storage.size());
}

// --- Create ----------------------------------------------------------------------------

void TDataTable::Create(const TTableDefinition& def) {
  bool data_created = false, index_created = false, blob_created = false;
  try {
    data_ = std::make_unique<TDataFile>(DataFileName(), DisplayName(), directory_.InMemory(), *this,
                                        directory_.Files());
    data_->SetExclusive(true);
    data_->CreateFile();
    data_created = true;
    data_->InitializeHeader();
    TDataHeaderProperties props{.LocaleID = def.LocaleID,
                                .UserMajorVersion = def.UserMajorVersion,
                                .UserMinorVersion = def.UserMinorVersion,
                                .LastAutoIncValue = def.LastAutoIncValue,
                                .BlobBlockSize = def.BlobBlockSize,
                                .IndexPageSize = def.IndexPageSize,
                                .Description = def.Description,
                                .Encrypted = def.Encrypted};
    if (def.Encrypted) {
      const std::string password = TrimBlanks(def.Password);
      Session().AddPassword(password);
      password_.Assign(*Session().Passwords().FindActive(password));
      props.PasswordCheck = password_.CheckValue();
    }
    data_->SetHeaderProperties(props);
    data_->SetFieldDescriptors(def.Fields);
    data_->WriteHeader(true);
    data_->WriteDescriptors();
    data_->ResetStatistics();

    MakeIndexObjects(def.IndexPageSize);
    index_pages_->CreateIndexFile();
    index_created = true;
    const TFieldResolver fields = MakeFieldResolver(data_->Fields());
    index_->SetPrimaryIndex(def.Indexes[0], fields);
    for (std::size_t k = 1; k <= def.SecondaryCount; ++k) index_->AddSecondaryIndex(def.Indexes[k], fields);
    index_->SetDescriptor(kTextIndexSlot, def.Indexes[kTextIndexSlot]);
    index_->SaveTextIndexParams(TextIndexParamsOf(def));
    index_pages_->WriteDirtyBuffers();
    index_pages_->WriteDescriptors();
    index_pages_->WriteHeader(true);
    if (data_->HasBlobFields()) {
      blob_ = std::make_unique<TBlobFile>(BlobFileName(), directory_.InMemory(), *this, DisplayName(),
                                          std::int32_t(data_->Header().BlobBlockSize), directory_.Files());
      blob_->SetExclusive(true);
      blob_->CreateBlobFile();
      blob_created = true;
    }
    // The data header last, so that its change counter covers the index.
    data_->WriteHeader(true);
    // A new table is durable before any record is written to it: a later
    // failure (a full disk, a crash) then leaves a table that opens with
    // the records that reached the disk, never headers that did not.
    if (!directory_.InMemory()) {
      if (blob_) blob_->TEngineFile::Flush();
      index_pages_->TEngineFile::Flush();
      data_->TEngineFile::Flush();
      if (platform::SyncDirectory(directory_.Path()) < 0) {
        Engine().RecordOSError(platform::LastFileErrno());
        Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_WRITEERR, .ErrorTableName = directory_.Path()});
      }
    }
  } catch (...) {
    const std::string data_name = DataFileName(), index_name = IndexFileName(), blob_name = BlobFileName();
    CloseFiles();
    auto remove = [&](const std::string& name) {
      if (directory_.Files().SharedFileExists(name, directory_.InMemory()))
        directory_.Files().DeleteSharedFile(name, directory_.InMemory());
    };
    if (blob_created) remove(blob_name);
    if (index_created) remove(index_name);
    if (data_created) remove(data_name);
    throw;
  }
  CloseFiles();
}

// --- Open ------------------------------------------------------------------------------

void TDataTable::FindPassword() {
  const std::uint8_t* check = data_->Header().PasswordCheck;
  for (;;) {
    if (const TDataPassword* p = Session().Passwords().FindByCheckValue(check)) {
      password_.Assign(*p);
      return;
    }
    if (!Session().AskForPassword()) Raise(GAVRIX_NOTSUFFTABLERIGHTS);
  }
}

void TDataTable::Open() {
  try {
    data_ = std::make_unique<TDataFile>(DataFileName(), DisplayName(), directory_.InMemory(), *this,
                                        directory_.Files());
    data_->SetExclusive(exclusive_);
    data_->SetReadOnly(read_only_request_);
    data_->Open();
    try {
      data_->ReadHeader();
    } catch (const EGavrixEngineError& e) {
      if (e.ErrorCode() == GAVRIX_READERR) Raise(GAVRIX_HEADERCORRUPT);
      throw;
    }
    const TDataHeader& h = data_->Header();
    if (h.Version != kTableFormatVersion) Raise(h.Version < 7 ? GAVRIX_OLDVERSION : GAVRIX_BADSIGNATURE);
    if (!KnownSignature(h.Signature)) Raise(GAVRIX_BADSIGNATURE);
    if (h.FieldCount > kMaxFieldCount) Raise(GAVRIX_HEADERCORRUPT);
    if (h.Encrypted) FindPassword();
    try {
      data_->ReadDescriptors();
    } catch (const EGavrixEngineError& e) {
      if (e.ErrorCode() == GAVRIX_READERR) Raise(GAVRIX_HEADERCORRUPT);
      throw;
    }
    data_->ResetStatistics();
    read_only_ = read_only_request_ || data_->ReadOnly() || data_->ReadOnlyAttribute() || directory_.ReadOnly();
    OpenIndexFile();
    if (index_pages_->ReadOnly() || index_pages_->ReadOnlyAttribute()) read_only_ = true;
    OpenBlobFile();
    TDataTableLocks* table_locks = nullptr;
    if (!exclusive_ && !data_->ReadOnlyAttribute() && !directory_.ReadOnly())
      table_locks = &directory_.Locks().GetTableLocks(name_);
    locks_ = std::make_unique<TOpenTableLocks>(*this, table_locks, directory_.Locks().Layout());
    opened_ = true;
    VerifyHeaders();
    // A writer died while the index file was being written: its trees are
    // rebuilt from the records when the table is opened for writing.
    if (data_->IndexWriteMarker() && !read_only_) indexes_need_rebuild_ = true;
  } catch (...) {
    CloseFiles();
    throw;
  }
}

void TDataTable::VerifyHeaders() {
  struct TReadLockGuard {
    TDataTable& t;
    bool held;
    ~TReadLockGuard() {
      if (held) t.ReadUnlock();
    }
  } guard{*this, false};
  if (locks_) {
    locks_->ReadLock();
    guard.held = true;
  }
  try {
    const std::uint32_t counter = data_->Header().ChangeCounter;
    data_->ReadHeader();
    if (data_->Header().ChangeCounter != counter) {
      data_->ReadDescriptors();
      data_->DropBuffers();
    }
    index_pages_->ReadHeader();
    if (blob_) blob_->ReadHeader();
  } catch (const EGavrixEngineError& e) {
    if (e.ErrorCode() == GAVRIX_READERR) Raise(GAVRIX_HEADERCORRUPT);
    throw;
  }
  VerifyDataHeader();
  if (blob_) blob_->ValidateHeader();
  index_->CheckHeader();
  index_->ValidateHeader(MakeFieldResolver(data_->Fields()));
  BuildKeys();
}

void TDataTable::VerifyDataHeader() {
  const TDataHeader& h = data_->Header();
  VerifyFieldDescriptors(data_->Fields(), h.LocaleID, DisplayName());
  const std::int64_t start = data_->DataStart();
  const std::int64_t size = data_->GetFileSize();
  const std::int64_t excess = std::max<std::int64_t>(0, size - start);
  const std::int64_t records = excess / h.RecordSize;
  // Records beyond the header's count, whole or cut short by a full disk,
  // are the slots of an append whose header write never happened (the
  // writer died or failed between the two writes): they hold no posted
  // record and the next append overwrites them. A header counting more
  // records than the file holds lost data.
  if (h.NextRecord < 1 || h.NextRecord - 1 > records) Raise(GAVRIX_HEADERCORRUPT);
  if (h.DeletedHead < 0 || h.DeletedHead > h.NextRecord - 1) Raise(GAVRIX_HEADERCORRUPT);
  if (h.RecordCount < 0 || h.RecordCount > h.NextRecord - 1) Raise(GAVRIX_HEADERCORRUPT);
}

void TDataTable::Refresh() {
  data_->DropBuffers();
  if (index_pages_) index_pages_->DropBuffers();
  if (blob_) blob_->DropBuffers();
  data_->ReadHeader();
  if (index_pages_) index_pages_->ReadHeader();
  if (blob_) blob_->ReadHeader();
}

void TDataTable::RebuildIndexes() {
  // A shared table is rebuilt under its write lock, and only when it still
  // needs it: another process may have rebuilt it meanwhile.
  const bool lock = locks_ && locks_->TableLocks() && !InTransaction() && !locks_->TableLocks()->Holds(kWriteLockHeld);
  const bool marked = data_->IndexWriteMarker();
  if (lock) WriteLock();
  struct TUnlock {
    TDataTable* t;
    ~TUnlock() {
      if (t) t->WriteUnlock();
    }
  } unlock{lock ? this : nullptr};
  const bool shared = locks_ && locks_->TableLocks() && !InTransaction();
  if (shared) Refresh();  // the cache of a shared table holds nothing unwritten
  if (marked && shared && !data_->IndexWriteMarker()) {
    indexes_need_rebuild_ = false;
    BuildKeys();
    return;
  }
  if (!data_->IndexWriteMarker()) data_->WriteIndexWriteMarker(true);
  // Until the last key is in, the index file holds only some of them: a
  // rebuild that fails half-way keeps the marker on disk through every
  // later flush, so that the next open for writing rebuilds again.
  indexes_need_rebuild_ = true;
  index_pages_->Empty();
  index_->SaveTextIndexParams(text_params_);
  BuildKeys();
  const std::vector<std::size_t> slots = IndexSlots();
  std::vector<std::uint8_t> key(kMaxKeyLength + 8);
  std::vector<std::uint8_t> memo;
  const std::int64_t count = data_->BlockCount();
  // The scan also settles what a writer that stopped between writing its
  // records and the data header left behind: the deleted-record chain and
  // the record count are made again from the slots when they disagree, and
  // the last record identifier covers every record's.
  std::vector<std::int32_t> deleted;
  std::int32_t active = 0, last_id = data_->Header().LastRecordID;
  for (std::int64_t n = 1; n <= count; ++n) {
    TBufferHandle h = data_->GetRecord(n, nullptr, true, TScanDirection::Forward);
    if (!h) Raise(GAVRIX_FILECORRUPT);
    const auto& record = static_cast<const TRecord&>(*h);
    if (record.Deleted()) {
      deleted.push_back(std::int32_t(n));
      continue;
    }
    ++active;
    if (last_id != 2147483647 && record.RecordID() > last_id) last_id = record.RecordID();
    for (std::size_t slot : slots) {
      keys_[slot]->BuildKey(record.Bytes(), key.data());
      // Every key goes into an empty tree: in sorted batches, unique ones
      // while they arrive in ascending order.
      trees_[slot]->InsertKeyBatched(key.data(), std::uint32_t(n), PendingKeyBudget());
    }
    if (!text_index_) continue;
    for (std::int16_t field : TextIndexFields()) {
      const TFieldDescriptor* d = data_->FieldByNumber(field);
      if (!d) continue;
      std::string_view value;
      try {
        value = StoredText(*d, record.Bytes(), memo);
      } catch (const EGavrixEngineError& e) {
        // A broken MEMO chain has no words to give; the rebuild goes on
        // (verification reports the chain).
        if (e.ErrorCode() != GAVRIX_MEMOCORRUPT && e.ErrorCode() != GAVRIX_ENDOFBLOB &&
            e.ErrorCode() != GAVRIX_UNCOMPRESS)
          throw;
      }
      text_index_->InsertText(field, value, record.RecordID(), std::uint32_t(n));
    }
  }
  RepairChain(deleted, active);
  data_->SetLastRecordID(last_id);
  // The keys still waiting go in with this flush; should it fail, the
  // trees may hold part of a change, so the marker stays until a flush
  // has written everything, and only a later one takes it off.
  Flush(TFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
  indexes_need_rebuild_ = false;
  Flush(TFlushOptions{});
}

void TDataTable::RepairChain(const std::vector<std::int32_t>& deleted, std::int32_t active) {
  const TDataHeader& h = data_->Header();
  // The chain as the header has it: sound when it holds exactly the
  // deleted slots.
  std::size_t on_chain = 0;
  bool sound = h.RecordCount == active;
  for (std::int32_t n = h.DeletedHead; n != 0 && sound; ++on_chain) {
    sound = on_chain < deleted.size() && std::binary_search(deleted.begin(), deleted.end(), n);
    if (!sound) break;
    TBufferHandle slot = data_->GetRecord(n);
    if (!slot) Raise(GAVRIX_FILECORRUPT);
    n = static_cast<const TRecord&>(*slot).ChainLink();
  }
  if (sound && on_chain == deleted.size()) return;
  std::int32_t head = 0;
  for (std::int32_t n : deleted) {
    TBufferHandle slot = data_->GetRecord(n);
    if (!slot) Raise(GAVRIX_FILECORRUPT);
    auto& record = static_cast<TRecord&>(*slot);
    if (record.ChainLink() != head) {
      record.SetChainLink(head);
      record.MarkModified();
    }
    head = n;
  }
  data_->SetDeletedHead(head);
  data_->SetRecordCount(active);
}

// --- Close and flush -----------------------------------------------------------------

void TDataTable::SetIndexBuildThreads(int threads) {
  index_threads_ = std::max(threads, 1);
  for (const auto& tree : trees_)
    if (tree) tree->SetSpillOnThread(SpillsOnThread());
}

void TDataTable::ApplyPendingKeys() {
  // Every flush comes here; most have nothing waiting.
  if (!HasPendingKeys()) return;
  std::vector<TBTree*> builds;
  for (const auto& tree : trees_) {
    if (!tree) continue;
    if (tree->BuildsFromNothing()) builds.push_back(tree.get());
    else tree->ApplyPendingKeys();
  }
  const std::size_t threads = std::min<std::size_t>(builds.size(), std::size_t(IndexBuildThreads()));
  std::vector<std::exception_ptr> errors(builds.size());
  if (threads <= 1) {
    for (std::size_t i = 0; i < builds.size(); ++i) {
      try {
        builds[i]->ApplyPendingKeys();
      } catch (...) {
        if (!builds[i]->SpillUnreadable()) throw;
        errors[i] = std::current_exception();
      }
    }
  } else {
    // The trees of a table filled from nothing are independent of each
    // other: each thread takes the next tree to build until none is left.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < builds.size();) {
        try {
          builds[i]->ApplyPendingKeys();
        } catch (...) {
          errors[i] = std::current_exception();
        }
      }
    };
    TIndexFile::TSharedPages shared(*index_);
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads: this one and those started take every tree
      }
    }
    work();
  }
  for (std::size_t i = 0; i < builds.size(); ++i)
    if (errors[i] && !builds[i]->SpillUnreadable()) std::rethrow_exception(errors[i]);
  // A tree whose spilled keys cannot be read back is made again from the
  // records, without the scratch file: its keys are the records'.
  for (std::size_t i = 0; i < builds.size(); ++i)
    if (errors[i]) RebuildTree(*builds[i]);
}

void TDataTable::RebuildTree(TBTree& tree) {
  tree.FreeTree();  // the waiting keys and the spill go with it
  tree.StopSpilling();
  const TIndexKey& k = *keys_.at(tree.Slot());
  std::vector<std::uint8_t> key(kMaxKeyLength + 8);
  for (std::int64_t n = 1, count = data_->BlockCount(); n <= count; ++n) {
    TBufferHandle h = data_->GetRecord(n, nullptr, true, TScanDirection::Forward);
    if (!h) Raise(GAVRIX_FILECORRUPT);
    const auto& record = static_cast<const TRecord&>(*h);
    if (record.Deleted()) continue;
    k.BuildKey(record.Bytes(), key.data());
    tree.InsertKeyBatched(key.data(), std::uint32_t(n), PendingKeyBudget());
  }
  tree.ApplyPendingKeys();
}

void TDataTable::CollectNotices() {
  for (const auto& tree : trees_) {
    if (!tree) continue;
    const std::string failure = tree->TakeSpillNotice();
    // One line for the table, however many of its trees met the failure.
    if (failure.empty() || spill_noted_) continue;
    spill_noted_ = true;
    notices_.push_back("Table " + DisplayName() + ": the scratch file for sorting index keys failed (" + failure +
                       "); its index keys went in without it, more slowly, and none was lost");
  }
}

std::vector<std::string> TDataTable::TakeNotices() {
  CollectNotices();
  return std::exchange(notices_, {});
}

bool TDataTable::HasPendingKeys() const noexcept {
  return std::any_of(trees_.begin(), trees_.end(), [](const auto& tree) { return tree && tree->HasPendingKeys(); });
}

std::size_t TDataTable::PendingKeyBudget() noexcept { return std::size_t(Engine().MaxTableIndexBufferSize()); }

void TDataTable::Flush(const TFlushOptions& options) {
  if (!data_) return;
  // The index-write marker brackets every write of index pages (data_file.h).
  const bool writes = !read_only_ && !InTransaction();
  if (writes && HasPendingKeys()) {
    // The records first: the data and BLOB files and their headers are
    // written before the waiting keys go in, so that an index build that
    // fails (a full disk, a file-size limit) costs a rebuild of the indexes
    // from the records, never the records.
    if (index_pages_ && !data_->IndexWriteMarker()) data_->WriteIndexWriteMarker(true);
    TFlushOptions records = options;
    records.Trim = false;
    ::gavrix::FlushTable(*this, *data_, nullptr, blob_.get(), records);
    ApplyPendingKeys();
  }
  if (writes && index_pages_ && !data_->IndexWriteMarker() && index_pages_->HasDirtyBuffers())
    data_->WriteIndexWriteMarker(true);
  ::gavrix::FlushTable(*this, *data_, index_pages_, blob_.get(), options);
  if (writes && data_->IndexWriteMarker() && !indexes_need_rebuild_ &&
      !(index_pages_ && index_pages_->HasDirtyBuffers()))
    data_->WriteIndexWriteMarker(false);
}

void TDataTable::BeginChange() {
  // An exclusive table's cache writes pages whenever it needs room: the
  // marker goes on disk before the first change and stays until the flush
  // that writes everything.
  if (exclusive_ && !read_only_ && !InTransaction() && !data_->IndexWriteMarker()) data_->WriteIndexWriteMarker(true);
}

void TDataTable::BeginWriteUndo() {
  data_->BeginUndo();
  if (blob_) blob_->BeginUndo();
}

void TDataTable::EndWriteUndo() noexcept {
  if (blob_) blob_->EndUndo();
  if (data_) data_->EndUndo();
}

void TDataTable::UndoWrite() noexcept {
  if (blob_) blob_->Undo();
  if (data_) data_->Undo();
}

void TDataTable::RebuildIndexesAfterFailedWrite() noexcept {
  try {
    RebuildIndexes();
  } catch (...) {
    indexes_need_rebuild_ = true;
  }
}

TDataTable::TCloseWrite TDataTable::CloseWrite(bool discard_temporary) const noexcept {
  if (!opened_ || !exclusive_ || read_only_ || InTransaction()) return TCloseWrite::None;
  if ((temporary_ && discard_temporary) || discarded_) return TCloseWrite::Drop;
  return TCloseWrite::Write;
}

void TDataTable::Finish() {
  // A temporary table is discarded when it closes: nothing to write.
  if (CloseWrite(/*discard_temporary=*/true) != TCloseWrite::Write) return;
  if (indexes_need_rebuild_) RebuildIndexes();
  Flush(TFlushOptions{.Trim = true});
}

void TDataTable::Discard() noexcept { discarded_ = opened_ && exclusive_; }

void TDataTable::Close(bool discard_temporary) noexcept {
  if (!opened_) {
    CloseFiles();
    return;
  }
  try {
    switch (CloseWrite(discard_temporary)) {
      case TCloseWrite::Drop:
        data_->DropBuffers();
        if (index_pages_) index_pages_->DropBuffers();
        if (blob_) blob_->DropBuffers();
        break;
      case TCloseWrite::Write:
        Flush(TFlushOptions{.Trim = true});
        break;
      case TCloseWrite::None:
        break;
    }
  } catch (...) {
  }
  CloseFiles();
}

void TDataTable::CloseFiles() noexcept {
  if (locks_) locks_->Close();
  locks_.reset();
  text_index_.reset();
  trees_ = {};
  keys_ = {};
  // Closing drops what is cached (the caller flushed what had to be kept).
  auto close = [](TBufferedFile* file) noexcept {
    try {
      if (file) {
        file->DropBuffers();
        file->Close();
      }
    } catch (...) {
    }
  };
  close(index_pages_);
  index_.reset();
  index_pages_ = nullptr;
  close(blob_.get());
  blob_.reset();
  blob_fields_.clear();
  close(data_.get());
  data_.reset();
  opened_ = false;
  indexes_need_rebuild_ = false;
  discarded_ = false;
  modified_ = false;
  spill_noted_ = false;
}

// --- Locks -----------------------------------------------------------------------------

bool TDataTable::ReadLock() { return locks_ ? locks_->ReadLock() : false; }
void TDataTable::ReadUnlock() noexcept {
  try {
    if (locks_) locks_->ReadUnlock();
  } catch (...) {
  }
}
bool TDataTable::WriteLock() { return locks_ ? locks_->WriteLock(true) : false; }
void TDataTable::WriteUnlock() noexcept {
  try {
    if (locks_) locks_->WriteUnlock(true);
  } catch (...) {
  }
}
// Nobody else can open an exclusive table: its records need no locks.
bool TDataTable::LockRecord(std::int64_t record) {
  return locks_ && !exclusive_ ? locks_->LockRecord(record) : false;
}
void TDataTable::UnlockRecord(std::int64_t record) noexcept {
  try {
    if (locks_ && !exclusive_) locks_->UnlockRecord(record);
  } catch (...) {
  }
}

}  // namespace gavrix
