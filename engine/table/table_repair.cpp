#include "engine/table/table_repair.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "engine/table/data_table.h"
#include "engine/table/record.h"
#include "engine/table/table_definition.h"

namespace gavrix {
namespace {

std::int32_t Load32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The table registered with its directory and open exclusively for as long
// as the repair runs; closed and unregistered however it ends.
class TRepairOpen {
 public:
  TRepairOpen(TDataDirectory& directory, std::string_view name) : directory_(directory) {
    if (directory.FindTable(name))
      Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_OSEACCES, .ErrorTableName = std::string(name)});
    table_ = &directory.RegisterTable(std::make_unique<TDataTable>(directory, TrimBlanks(name), true, false));
    table_->SetDisplayName(std::string(name));
    try {
      table_->Open();
      if (table_->ReadOnly()) table_->Raise(GAVRIX_OSEACCES);
    } catch (...) {
      Release();
      throw;
    }
  }
  ~TRepairOpen() { Release(); }
  TRepairOpen(const TRepairOpen&) = delete;
  TRepairOpen& operator=(const TRepairOpen&) = delete;
  TDataTable& Table() const noexcept { return *table_; }

 private:
  void Release() noexcept {
    table_->Close();
    directory_.UnregisterTable(*table_);
  }
  TDataDirectory& directory_;
  TDataTable* table_;
};

// Errors that say a slot's values are not whole (as opposed to a failing
// disk, which ends the repair).
bool NotWholeError(const EGavrixEngineError& e) {
  const std::uint16_t code = e.ErrorCode();
  return code == GAVRIX_MEMOCORRUPT || code == GAVRIX_ENDOFBLOB || code == GAVRIX_UNCOMPRESS ||
         code == GAVRIX_FILECORRUPT;
}

class TRepair {
 public:
  explicit TRepair(TDataTable& table) : t_(table), data_(table.Data()), blobs_(table.Blobs()) {}

  TRepairReport Run() {
    report_.CountedRecords = data_.Header().RecordCount;
    const std::int64_t counted_slots = data_.BlockCount();
    const std::int64_t counted_blocks = blobs_ ? blobs_->BlockCount() : 0;
    // A repair that stops half-way leaves the table for the next one.
    if (!data_.IndexWriteMarker()) data_.WriteIndexWriteMarker(true);
    // Count everything the files hold, so that the slots and blocks past
    // the headers can be read like any other.
    if (blobs_ && blobs_->BlocksInFile() > counted_blocks) blobs_->SetBlockCount(blobs_->BlocksInFile());
    const std::int64_t slots = data_.SlotsInFile();
    data_.SetBlockCount(slots);
    std::int64_t kept = counted_slots;
    while (kept < slots && TakeWhole(kept + 1)) ++kept;
    report_.RecoveredRecords = kept - counted_slots;
    report_.LeftOutSlots = slots - kept;
    data_.SetBlockCount(kept);
    if (blobs_) SettleBlobBlocks(counted_blocks);
    t_.RebuildIndexes();
    report_.IndexesRebuilt = std::int64_t(t_.IndexSlots().size()) + (t_.HasTextIndex() ? 1 : 0);
    report_.RecordCount = data_.Header().RecordCount;
    // Everything on the disk before the table is called repaired; then the
    // slots and blocks left out go (a crash before that leaves them past
    // the counts, where the next repair finds them again).
    t_.Flush(TFlushOptions{.ForceDataHeader = true, .ForceOSFlush = true, .ForceBlobHeader = true});
    data_.Truncate(data_.DataStart() + data_.BlockCount() * data_.RecordSize());
    if (blobs_) blobs_->Truncate(kBlobHeaderSize + blobs_->BlockCount() * blobs_->BlockSize());
    return report_;
  }

 private:
  // Whether slot n holds a whole record; a whole one's identifiers are
  // noted in the header.
  bool TakeWhole(std::int64_t n) {
    TBufferHandle h = data_.GetRecord(n, nullptr, true, TScanDirection::Forward);
    if (!h) Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_FILECORRUPT, .ErrorTableName = t_.DisplayName()});
    const auto& r = static_cast<const TRecord&>(*h);
    const std::span<const std::uint8_t> record(r.Data(), std::size_t(r.DataSize()));
    if (record[kRecordStatusOffset] != 0 || r.RecordID() < 1) return false;
    for (const TFieldDescriptor& f : data_.Fields())
      if (record[f.Offset] > 1) return false;
    const TDigest hash = data_.RecordHash(record);
    if (std::memcmp(hash.data(), record.data() + kRecordHashOffset, hash.size()) != 0) return false;
    std::int32_t stamp_max = 0;
    for (const TBlobField& f : t_.BlobFields()) {
      const std::int32_t first = Load32(record.data() + f.Offset + 1);
      const std::int32_t stamp = Load32(record.data() + f.Offset + 5);
      if (first < 0 || first > blobs_->BlockCount()) return false;
      if (!record[f.Offset]) continue;
      if (first == 0) return false;
      try {
        if (ReadBlobChain(*blobs_, first, stamp, stored_) != TChainRead::Ok || stored_.empty()) return false;
        if (f.Compression != 0) (void)Engine().Decompress(stored_, INT32_MAX);
      } catch (const EGavrixEngineError& e) {
        if (!NotWholeError(e)) throw;
        return false;
      }
      stamp_max = std::max(stamp_max, stamp);
    }
    if (stamp_max > 0) data_.NoteBlobStamp(stamp_max);
    data_.NoteRecordID(r.RecordID());
    for (const TFieldDescriptor& f : data_.Fields())
      if (f.Type == ftEngineInteger && f.SubType == fstAutoInc && record[f.Offset])
        data_.NoteAutoIncValue(Load32(record.data() + f.Offset + 1));
    return true;
  }

  // The BLOB file counts the blocks of every kept record's chains, and
  // every block that no chain holds is on the free list. A chain is held
  // as far as it is sound, by the same walk verification makes: in range,
  // each block naming the one it was reached from, none held twice.
  void SettleBlobBlocks(std::int64_t counted_blocks) {
    const std::int64_t blocks = blobs_->BlockCount();
    std::vector<bool> held(std::size_t(blocks) + 1, false);
    std::int64_t last_held = 0;
    for (std::int64_t n = 1; n <= data_.BlockCount(); ++n) {
      TBufferHandle h = data_.GetRecord(n, nullptr, true, TScanDirection::Forward);
      if (!h) Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_FILECORRUPT, .ErrorTableName = t_.DisplayName()});
      const auto& r = static_cast<const TRecord&>(*h);
      if (r.Data()[kRecordStatusOffset] > 1) continue;
      std::vector<std::int32_t> firsts;
      for (const TBlobField& f : t_.BlobFields()) firsts.push_back(Load32(r.Data() + f.Offset + 1));
      h.Release();
      for (std::int32_t b : firsts) {
        std::int32_t previous = 0;
        for (std::int64_t steps = 0; b >= 1 && b <= blocks && steps <= blocks && !held[std::size_t(b)]; ++steps) {
          TBlockHandle block = blobs_->GetBlock(b);
          if (!block || block->PrevBlock != previous) break;
          held[std::size_t(b)] = true;
          last_held = std::max<std::int64_t>(last_held, b);
          previous = b;
          b = block->NextBlock;
        }
      }
    }
    const std::int64_t count = std::max(counted_blocks, last_held);
    blobs_->SetBlockCount(count);
    // The free list as it stands: kept when it holds exactly the blocks no
    // chain holds.
    std::vector<bool> listed(std::size_t(count) + 1, false);
    std::int64_t on_list = 0;
    bool sound = true;
    for (std::int32_t b = blobs_->Header().FreeBlockHead; b != 0 && sound; ++on_list) {
      sound = b >= 1 && b <= count && !held[std::size_t(b)] && !listed[std::size_t(b)];
      if (!sound) break;
      listed[std::size_t(b)] = true;
      TBlockHandle block = blobs_->GetBlock(b);
      if (!block) Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_MEMOCORRUPT, .ErrorTableName = t_.DisplayName()});
      b = block->NextBlock;
    }
    std::vector<std::int32_t> free;
    for (std::int64_t b = 1; b <= count; ++b)
      if (!held[std::size_t(b)]) free.push_back(std::int32_t(b));
    if (sound && std::int64_t(free.size()) == on_list) return;
    report_.FreedBlobBlocks = std::int64_t(free.size()) - (sound ? on_list : 0);
    blobs_->ReplaceFreeList(free);
  }

  TDataTable& t_;
  TDataFile& data_;
  TBlobFile* blobs_;
  TRepairReport report_;
  std::vector<std::uint8_t> stored_;
};

}  // namespace

TRepairReport RepairTable(TDataDirectory& directory, std::string_view table) {
  TRepairOpen open(directory, table);
  return TRepair(open.Table()).Run();
}

}  // namespace gavrix
