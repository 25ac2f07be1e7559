// TKeySpill: sorted runs of index entries in a scratch file, for building a
// B-tree from more keys than its memory budget holds.
//
// Layout: the runs lie one after another in an unnamed file created beside
// the index file; each is `count` entries of `stride` bytes (the key, then
// the 4-byte record number), in key order. Nothing else is stored: the file
// has no header and vanishes when the spill is destroyed or the process
// ends, so a crash leaves nothing to clean up. It goes through the engine's
// file layer (TEngineFile, TFileRegistry::Unnamed) like the table's own
// files, so whatever that layer meets (a full disk, an I/O error) meets
// the scratch file too.
//
// Reading merges: each run gets a reader with its own slice of the read
// budget, and the tree takes the smallest current entry of all readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/engine_file.h"

namespace gavrix {

class TKeySpill {
 public:
  // Raises the engine error of the failure, naming `table`, when the
  // scratch file cannot be created in `directory`.
  TKeySpill(const std::string& directory, std::string table, std::size_t stride,
            TFileRegistry& files = FileRegistry());

  // Appends one sorted run: entries[order[i]] for i in [0, count). A run
  // that fails to be written is not among the runs (what it wrote is past
  // the end and overwritten by the next one).
  void AddRun(const std::uint8_t* entries, const std::uint32_t* order, std::size_t count);
  std::size_t RunCount() const noexcept { return runs_.size(); }
  std::uint64_t EntryCount() const noexcept { return entries_; }

  // One run, read front to back through a buffer of about `buffer_bytes`.
  class TReader {
   public:
    // The current entry; valid until the next Advance.
    const std::uint8_t* Current() const noexcept { return at_; }
    bool AtEnd() const noexcept { return at_ == nullptr; }
    void Advance();

   private:
    friend class TKeySpill;
    TReader(const TKeySpill& spill, std::uint64_t offset, std::uint64_t count, std::size_t buffer_entries);
    void Fill();
    const TKeySpill* spill_;
    std::uint64_t offset_, left_;  // entries not yet in the buffer
    std::vector<std::uint8_t> buffer_;
    std::size_t buffer_entries_, in_buffer_ = 0, next_ = 0;
    const std::uint8_t* at_ = nullptr;
  };
  // A reader for every run, splitting `budget` bytes of buffers among them.
  std::vector<TReader> Readers(std::size_t budget) const;
  // A read of the runs failed: what they hold cannot be had from here.
  bool ReadFailed() const noexcept { return read_failed_; }

 private:
  struct TRun {
    std::uint64_t offset, count;
  };
  // The scratch file; its errors name the table whose keys it holds.
  class TScratchFile : public TEngineFile {
   public:
    TScratchFile(std::string name, std::string table, TFileRegistry& files)
        : TEngineFile(std::move(name), false, files), table_(std::move(table)) {}
    std::string GetFileName() const override { return table_; }

   private:
    std::string table_;
  };

  mutable TScratchFile file_;
  mutable bool read_failed_ = false;
  std::size_t stride_;
  std::vector<TRun> runs_;
  std::uint64_t entries_ = 0, end_ = 0;
  std::vector<std::uint8_t> write_area_;
};

}  // namespace gavrix
