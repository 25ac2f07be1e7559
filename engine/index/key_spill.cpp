#include "engine/index/key_spill.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"

namespace gavrix {

TKeySpill::TKeySpill(const std::string& directory, std::string table, std::size_t stride)
    : table_(std::move(table)), stride_(stride) {
  if (std::int64_t r = platform::TOsFile::CreateTemporary(directory, file_); r < 0) Raise(r, GAVRIX_WRITEERR);
}

void TKeySpill::Raise(std::int64_t result, std::uint16_t fallback) const {
  const std::uint16_t code = result < 0 ? std::uint16_t(-result) : fallback;
  Engine().RaiseError(TErrorInfo{.ErrorCode = code,
                                 .OSErrorCode = std::uint32_t(platform::LastFileErrno()),
                                 .ErrorTableName = table_});
}

void TKeySpill::AddRun(const std::uint8_t* entries, const std::uint32_t* order, std::size_t count) {
  constexpr std::size_t kChunk = 256 * 1024;
  const std::size_t per_chunk = std::max<std::size_t>(1, kChunk / stride_);
  write_area_.resize(per_chunk * stride_);
  std::uint64_t at = end_;
  for (std::size_t i = 0; i < count;) {
    const std::size_t n = std::min(per_chunk, count - i);
    for (std::size_t j = 0; j < n; ++j)
      std::memcpy(write_area_.data() + j * stride_, entries + std::size_t(order[i + j]) * stride_, stride_);
    const std::int64_t r = file_.WriteAt(write_area_.data(), n * stride_, std::int64_t(at));
    if (r != std::int64_t(n * stride_)) Raise(r, GAVRIX_WRITEERR);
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
  const std::size_t entries = std::max<std::size_t>(std::max<std::size_t>(1, 4096 / stride_), share / stride_);
  for (const TRun& run : runs_) readers.push_back(TReader(*this, run.offset, run.count, entries));
  return readers;
}

TKeySpill::TReader::TReader(const TKeySpill& spill, std::uint64_t offset, std::uint64_t count,
                            std::size_t buffer_entries)
    : spill_(&spill), offset_(offset), left_(count), buffer_entries_(buffer_entries) {
  Fill();
}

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
  const std::int64_t r = spill_->file_.ReadAt(buffer_.data(), n * stride, std::int64_t(offset_));
  if (r != std::int64_t(n * stride)) spill_->Raise(r, GAVRIX_READERR);
  offset_ += n * stride;
  left_ -= n;
  in_buffer_ = n;
  at_ = buffer_.data();
}

void TKeySpill::TReader::Advance() {
  if (++next_ < in_buffer_) {
    at_ = buffer_.data() + next_ * spill_->stride_;
    return;
  }
  Fill();
}

}  // namespace gavrix
