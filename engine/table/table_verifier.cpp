#include "engine/table/table_verifier.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"

#include "engine/index/index_checker.h"
#include "engine/table/data_cursor.h"
#include "engine/table/record.h"

namespace gavrix {
namespace {

class TVerifier {
 public:
  explicit TVerifier(TDataTable& table) : t_(table), data_(table.Data()) {}

  // The records are read again for every check rather than kept: the memory
  // a check needs stays a few bits per record and per BLOB block (8 bytes
  // per record for the identifiers), whatever the table's size.
  TVerifyReport Run() {
    CheckRecords();
    CheckRecordIDs();
    CheckChain();
    TVerifyReport report;
    report.IndexesUnfinished = data_.IndexWriteMarker();
    if (!report.IndexesUnfinished) CheckIndexes();
    CheckBlobs();
    report.SlotsPastCount = data_.SlotsInFile() - data_.BlockCount();
    report.LeakedBlobBlocks = leaked_;
    report.FirstLeakedBlobBlock = first_leaked_;
    report.Problems = std::move(problems_);
    return report;
  }

 private:
  void Problem(std::string line) { problems_.push_back(std::move(line)); }

  // Calls f(n, bytes) for every record that is not deleted (and whose
  // status byte is sound).
  template <class F>
  void ForEachRecord(F&& f) {
    const std::int64_t count = data_.BlockCount();
    for (std::int64_t n = 1; n <= count; ++n) {
      TBufferHandle h = data_.GetRecord(n, nullptr, true, TScanDirection::Forward);
      const auto& r = static_cast<const TRecord&>(*h);
      if (r.Data()[kRecordStatusOffset] != 0) continue;
      f(n, std::span<const std::uint8_t>(r.Data(), std::size_t(r.DataSize())));
    }
  }

  void CheckRecords() {
    const std::int64_t count = data_.BlockCount();
    deleted_.assign(std::size_t(count) + 1, false);
    for (std::int64_t n = 1; n <= count; ++n) {
      TBufferHandle h = data_.GetRecord(n, nullptr, true, TScanDirection::Forward);
      const auto& r = static_cast<const TRecord&>(*h);
      const std::uint8_t status = r.Data()[kRecordStatusOffset];
      if (status > 1) {
        Problem("Record " + std::to_string(n) + ": status byte " + std::to_string(status) + " is neither 0 nor 1");
        continue;
      }
      if (status == 1) {
        deleted_[std::size_t(n)] = true;
        continue;
      }
      ++active_;
      for (const TFieldDescriptor& f : data_.Fields())
        if (r.Data()[f.Offset] > 1)
          Problem("Record " + std::to_string(n) + ": null byte of field " + f.Name.Get() + " is " +
                  std::to_string(r.Data()[f.Offset]));
      const TDigest hash = data_.RecordHash(r.Bytes());
      if (std::memcmp(hash.data(), r.Data() + kRecordHashOffset, hash.size()) != 0)
        Problem("Record " + std::to_string(n) + ": record hash does not match its data");
    }
    if (active_ != data_.Header().RecordCount)
      Problem("Record count: header says " + std::to_string(data_.Header().RecordCount) + ", the file holds " +
              std::to_string(active_));
  }

  // Record identifiers are issued from the header's counter: every record's
  // is 1..2147483647 and no two records share one. Until the counter wraps
  // (2147483647 is followed by 1) every identifier is at most the last one
  // issued; after a wrap the records from before it carry larger ones. A
  // wrap shows as a counter standing at 2147483647 or a record holding
  // that identifier; otherwise an identifier above the last issued one was
  // never issued. (No index need name RecordID, so the index checks may
  // not see a changed one, and the record hash does not cover it.)
  void CheckRecordIDs() {
    constexpr std::int32_t kTop = 2147483647;
    const std::int32_t last = data_.Header().LastRecordID;
    // (identifier, record) packed in 8 bytes, sorted by identifier: the one
    // check that keeps a value per record.
    std::vector<std::uint64_t> ids;
    ids.reserve(std::size_t(active_));
    ForEachRecord([&](std::int64_t n, std::span<const std::uint8_t> record) {
      std::int32_t id;
      std::memcpy(&id, record.data() + kRecordIDOffset, 4);
      ids.push_back(std::uint64_t(std::uint32_t(id)) << 32 | std::uint64_t(n));
    });
    std::sort(ids.begin(), ids.end());
    auto id_of = [&](std::size_t i) { return std::int32_t(std::uint32_t(ids[i] >> 32)); };
    auto record_of = [&](std::size_t i) { return std::to_string(ids[i] & 0xFFFFFFFFu); };
    bool wrapped = last == kTop;
    for (std::size_t i = 0; i < ids.size() && !wrapped; ++i) wrapped = id_of(i) == kTop;
    std::uint64_t reported = 0;
    auto report = [&](std::string line) {
      if (++reported <= 10) Problem(std::move(line));
    };
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::int32_t id = id_of(i);
      if (id < 1)
        report("Record " + record_of(i) + ": RecordID " + std::to_string(id) + " is not a valid identifier");
      else if (!wrapped && id > last)
        report("Record " + record_of(i) + ": RecordID " + std::to_string(id) +
               " is beyond the table's last issued identifier " + std::to_string(last));
      if (i > 0 && id == id_of(i - 1))
        report("Record " + record_of(i) + ": RecordID " + std::to_string(id) + " is also the identifier of record " +
               record_of(i - 1));
    }
  }

  void CheckChain() {
    const std::int64_t count = data_.BlockCount();
    std::vector<bool> seen(std::size_t(count) + 1, false);
    std::int64_t n = data_.Header().DeletedHead;
    while (n != 0) {
      if (n < 0 || n > count) {
        Problem("Deleted-record chain: link " + std::to_string(n) + " is outside records 1.." + std::to_string(count));
        return;
      }
      if (seen[std::size_t(n)]) {
        Problem("Deleted-record chain: cycle at record " + std::to_string(n));
        return;
      }
      seen[std::size_t(n)] = true;
      if (!deleted_[std::size_t(n)]) {
        Problem("Deleted-record chain: record " + std::to_string(n) + " is not deleted");
        return;
      }
      TBufferHandle h = data_.GetRecord(n);
      n = static_cast<const TRecord&>(*h).ChainLink();
    }
    for (std::int64_t i = 1; i <= count; ++i)
      if (deleted_[std::size_t(i)] && !seen[std::size_t(i)])
        Problem("Deleted-record chain: deleted record " + std::to_string(i) + " is not on the chain");
  }

  void CheckIndexes() {
    TIndexChecker checker(t_.Index());
    std::vector<std::size_t> slots = t_.IndexSlots();
    for (std::size_t slot : slots) {
      checker.CheckTree(t_.Tree(slot));
      const std::string name = slot == 0 ? std::string("Primary") : t_.Index().GetDescriptor(slot).IndexName;
      TBTree& tree = t_.Tree(slot);
      const TIndexKey& k = t_.Key(slot);
      std::vector<std::uint8_t> key(k.KeyLength()), found(k.KeyLength());
      std::uint64_t missing = 0;
      ForEachRecord([&](std::int64_t n, std::span<const std::uint8_t> record) {
        k.BuildKey(record, key.data());
        TBTree::TPosition p = tree.SearchNearest(key.data(), k.KeyLength());
        if (!p || tree.ReadEntry(p, found.data()) != std::uint32_t(n) ||
            std::memcmp(found.data(), key.data(), key.size()) != 0) {
          if (++missing <= 10) Problem("Index " + name + ": no key for record " + std::to_string(n));
        }
      });
      const std::uint64_t keys = tree.KeyCount();
      if (keys != std::uint64_t(active_))
        Problem("Index " + name + ": " + std::to_string(keys) + " keys for " + std::to_string(active_) + " records");
    }
    if (t_.HasTextIndex()) checker.CheckTree(t_.Tree(kTextIndexSlot));
    checker.CheckFreeList();
    for (const std::string& p : checker.Problems()) Problem(p);
    CheckTextIndex();
  }

  // Every word of every record's text-indexed fields (string and MEMO,
  // stop words left out) has its key pointing at the record, and the tree
  // holds no other keys. Keys compare in the table's locale: a word kept by
  // an update may be spelt differently from the current text.
  void CheckTextIndex() {
    TTextIndex* text = t_.TextIndex();
    if (!text) return;
    TBTree& tree = t_.Tree(kTextIndexSlot);
    const TIndexKey& k = t_.Key(kTextIndexSlot);
    std::uint8_t key[kTextIndexKeyLength], found[kTextIndexKeyLength];
    std::uint64_t words = 0, missing = 0;
    bool all_read = true;
    std::vector<std::uint8_t> memo;
    ForEachRecord([&](std::int64_t n, std::span<const std::uint8_t> record) {
      std::int32_t id;
      std::memcpy(&id, record.data() + kRecordIDOffset, 4);
      for (std::int16_t field : t_.TextIndexFields()) {
        const TFieldDescriptor* f = data_.FieldByNumber(field);
        if (!f) continue;
        std::string_view value;
        try {
          value = t_.StoredText(*f, record, memo);
        } catch (const std::exception&) {
          all_read = false;  // a broken chain: CheckBlobs reports it
          continue;
        }
        for (const std::string& w : text->KeyWords(value)) {
          ++words;
          k.BuildTextKey(field, w, id, key);
          TBTree::TPosition p = tree.SearchNearest(key, kTextIndexKeyLength);
          if ((!p || tree.ReadEntry(p, found) != std::uint32_t(n) || k.CompareKeys(found, key) != 0) &&
              ++missing <= 10)
            Problem("Text index: no key for the word " + w + " of field " + f->Name.Get() + " in record " +
                    std::to_string(n));
        }
      }
    });
    const std::uint64_t keys = tree.KeyCount();
    if (all_read && keys != words)
      Problem("Text index: " + std::to_string(keys) + " keys for " + std::to_string(words) + " words of the records");
  }

  // Every BLOB reference of every record: a present value has a chain;
  // the chain's first block carries the record's stamp; its blocks are in
  // range, linked back to where they were reached from (no cycle) and hold
  // the stored size; a compressed value decompresses. An absent value's
  // chain is not read (it may be emptied or awaiting reuse). Then every
  // block is accounted for exactly once: by the chain of one record slot
  // (a deleted record's chains stay with its slot), its unused tail
  // included, or by the free list. A block that none of them holds is a
  // leak: what a crash between writing a new chain and the record that
  // names it, or between the record and the release of its old chain,
  // leaves behind.
  void CheckBlobs() {
    TBlobFile* file = t_.Blobs();
    if (!file) return;
    const std::int64_t blocks = file->BlockCount();
    std::vector<bool> claimed(std::size_t(blocks) + 1, false);
    std::vector<std::uint8_t> stored;
    // Claims the chain from first on as far as it is sound.
    auto claim_chain = [&](std::int32_t first, const std::string& at) {
      std::int32_t b = first, previous = 0;
      for (std::int64_t steps = 0; b != 0 && steps <= blocks; ++steps) {
        if (b < 1 || b > blocks) return;
        if (claimed[std::size_t(b)]) {
          Problem(at + "block " + std::to_string(b) + " also belongs to another value");
          return;
        }
        TBlockHandle h = file->GetBlock(b);
        if (h->PrevBlock != previous) return;
        claimed[std::size_t(b)] = true;
        previous = b;
        b = h->NextBlock;
      }
    };
    const std::int64_t slots = data_.BlockCount();
    for (std::int64_t n = 1; n <= slots; ++n) {
      TBufferHandle h = data_.GetRecord(n, nullptr, true, TScanDirection::Forward);
      const auto& r = static_cast<const TRecord&>(*h);
      const std::uint8_t status = r.Data()[kRecordStatusOffset];
      if (status > 1) continue;
      const std::span<const std::uint8_t> record(r.Data(), std::size_t(r.DataSize()));
      for (const TBlobField& f : t_.BlobFields()) {
        const std::string at = "Record " + std::to_string(n) + (status ? " (deleted)" : "") + ", BLOB field " +
                               f.Name + ": ";
        const std::uint8_t present = status == 0 ? record[f.Offset] : 0;
        std::int32_t first, stamp;
        std::memcpy(&first, record.data() + f.Offset + 1, 4);
        std::memcpy(&stamp, record.data() + f.Offset + 5, 4);
        if (first < 0 || first > blocks) {
          Problem(at + "first block " + std::to_string(first) + " is outside blocks 1.." + std::to_string(blocks));
          continue;
        }
        if (first == 0) {
          if (present) Problem(at + "a value is present but there is no chain");
          continue;
        }
        if (present) {
          try {
            if (ReadBlobChain(*file, first, stamp, stored) != TChainRead::Ok) {
              Problem(at + "the chain's stamp does not match the record's stamp " + std::to_string(stamp));
              continue;
            }
            if (stored.empty()) Problem(at + "presence byte 1 but the chain holds 0 bytes");
            if (f.Compression != 0 && !stored.empty()) Engine().Decompress(stored, INT32_MAX);
          } catch (const std::exception& e) {
            Problem(at + e.what());
            continue;
          }
        }
        claim_chain(first, at);
      }
    }
    std::int32_t b = file->Header().FreeBlockHead;
    for (std::int64_t steps = 0; b != 0; ++steps) {
      if (b < 1 || b > blocks) {
        Problem("BLOB file: free block list link " + std::to_string(b) + " is outside blocks 1.." +
                std::to_string(blocks));
        break;
      }
      if (claimed[std::size_t(b)]) {
        Problem("BLOB file: free block " + std::to_string(b) + " also belongs to a value or is listed twice");
        break;
      }
      claimed[std::size_t(b)] = true;
      b = file->GetBlock(b)->NextBlock;
    }
    // Blocks that belong to nothing cost space only: a writer stopped (or
    // failed) between writing a new chain and the record naming it.
    for (std::int64_t i = 1; i <= blocks; ++i)
      if (!claimed[std::size_t(i)] && leaked_++ == 0) first_leaked_ = i;
  }

  TDataTable& t_;
  TDataFile& data_;
  std::vector<bool> deleted_;
  std::int64_t active_ = 0;
  std::vector<std::string> problems_;
  std::int64_t leaked_ = 0, first_leaked_ = 0;
};

}  // namespace

std::vector<std::string> VerifyTable(TDataDirectory& directory, std::string_view table) {
  return VerifyTableReport(directory, table).Problems;
}

TVerifyReport VerifyTableReport(TDataDirectory& directory, std::string_view table) {
  try {
    TDataCursor cursor(directory, std::string(table), false, true);
    cursor.OpenTable();
    if (!cursor.Table().Exclusive() && cursor.Table().Locks()) cursor.Table().ReadLock();
    struct TUnlock {
      TDataTable& t;
      ~TUnlock() { t.ReadUnlock(); }
    } unlock{cursor.Table()};
    return TVerifier(cursor.Table()).Run();
  } catch (const std::exception& e) {
    return TVerifyReport{.Problems = {e.what()}};
  }
}

}  // namespace gavrix
