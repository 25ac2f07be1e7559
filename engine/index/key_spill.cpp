/*
 * Writes sorted runs of fixed-stride entries into an unnamed scratch file and reads them back
 * through one buffered reader per run. AddRun gathers entries in the caller's order into a write
 * area of about 256 KiB and appends them at end_; a run is recorded only after all of its chunks
 * are written. Readers splits a byte budget among the runs, and each TReader refills its buffer
 * from its run's offset, showing the end of the run with a null current entry. A failed read sets
 * read_failed_ on the spill and rethrows.
 */
#include "engine/index/key_spill.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace gavrix {
namespace {

// The registry's key of a new scratch file: unique within the process (the
// file itself has no name on disk).
std::string ScratchName(const std::string& directory) {
  // The atomic counter gives distinct names to spills made concurrently in one process; an empty
  // directory means the current one.
  static std::atomic<std::uint64_t> next{0};
  return (directory.empty() ? std::string(".") : directory) + "/.gavrix-scratch-" + std::to_string(++next);
}

}  // namespace

TKeySpill::TKeySpill(const std::string& directory, std::string table, std::size_t stride, TFileRegistry& files)
    : file_(ScratchName(directory), std::move(table), files), stride_(stride) {
  // The file is made unnamed before it is created, so nothing is left on disk under this name.
  file_.SetUnnamed(true);
  file_.CreateFile();
}

void TKeySpill::AddRun(const std::uint8_t* entries, const std::uint32_t* order, std::size_t count) {
  constexpr std::size_t kChunk = 256 * 1024;
  // At least one entry per chunk, so strides above 256 KiB are still written one at a time; with
  // stride 68 a chunk holds 262144 / 68 = 3855 entries.
  const std::size_t per_chunk = std::max<std::size_t>(1, kChunk / stride_);
  write_area_.resize(per_chunk * stride_);
  // Writing starts at end_, but end_ moves only after the whole run succeeds, so bytes left by a
  // failed run are overwritten by the next one.
  std::uint64_t at = end_;
  for (std::size_t i = 0; i < count;) {
    const std::size_t n = std::min(per_chunk, count - i);
    for (std::size_t j = 0; j < n; ++j)
      std::memcpy(write_area_.data() + j * stride_, entries + std::size_t(order[i + j]) * stride_, stride_);
    file_.WriteAt(std::int64_t(at), write_area_.data(), std::int64_t(n * stride_));
    at += n * stride_;
    i += n;
  }
  // The run counts only once all of it is written.
  runs_.push_back({end_, count});
  end_ = at;
  entries_ += count;
}

std::vector<TKeySpill::TReader> TKeySpill::Readers(std::size_t budget) const {
  std::vector<TReader> readers;
  readers.reserve(runs_.size());
  const std::size_t share = budget / std::max<std::size_t>(1, runs_.size());
  // Each reader buffers budget / runs bytes, but never fewer than 4096 bytes' worth or one entry;
  // a 1 MiB budget over 8 runs of stride 68 gives 131072 / 68 = 1927 entries each.
  const std::size_t entries = std::max<std::size_t>(std::max<std::size_t>(1, 4096 / stride_), share / stride_);
  for (const TRun& run : runs_) readers.push_back(TReader(*this, run.offset, run.count, entries));
  return readers;
}

TKeySpill::TReader::TReader(const TKeySpill& spill, std::uint64_t offset, std::uint64_t count,
                            std::size_t buffer_entries)
    : spill_(&spill), offset_(offset), left_(count), buffer_entries_(buffer_entries) {
  Fill();
}

// An exhausted run leaves at_ null, which is AtEnd, and the swap frees the buffer's memory rather
// than only emptying it.
void TKeySpill::TReader::Fill() {
  next_ = in_buffer_ = 0;
  at_ = nullptr;
  if (left_ == 0) {
    std::vector<std::uint8_t>().swap(buffer_);
    return;
  }
  const std::size_t stride = spill_->stride_;
  const std::size_t n = std::size_t(std::min<std::uint64_t>(left_, buffer_entries_));
  buffer_.resize(n * stride);
  try {
    spill_->file_.ReadAt(std::int64_t(offset_), buffer_.data(), std::int64_t(n * stride));
  } catch (...) {
    spill_->read_failed_ = true;
    throw;
  }
  offset_ += n * stride;
  left_ -= n;
  in_buffer_ = n;
  at_ = buffer_.data();
}

// Moving past the last buffered entry triggers a refill; at the end of the run that refill sets
// the null current entry.
void TKeySpill::TReader::Advance() {
  if (++next_ < in_buffer_) {
    at_ = buffer_.data() + next_ * spill_->stride_;
    return;
  }
  Fill();
}

}  // namespace gavrix
