#include "app/core/record_pipeline.h"

#include <algorithm>
#include <cstring>

#include "app/core/transfer_run.h"
#include "engine/core/data_engine.h"
#include "engine/table/record_hash.h"

namespace gavrix::app {
namespace {

// Bytes of the heap that a buffer holds; none for a short one kept inside
// the string object.
std::size_t HeapBytes(const std::string& s) noexcept {
  return s.capacity() > std::string().capacity() ? s.capacity() : 0;
}

}  // namespace

TRecordPipeline::TRecordPipeline(bde::TSourceTable& source, std::vector<int> source_fields, TGavrixTable& dest)
    : source_(source), source_fields_(std::move(source_fields)), dest_(dest), cursor_(*dest.Cursor()) {
  const std::size_t n = source_fields_.size();
  fields_.reserve(n);
  blob_.assign(n, 0);
  for (std::size_t d = 0; d < n; ++d) {
    fields_.push_back(&dest_.Fields(int(d)));
    blob_[d] = fields_[d]->IsBlob() ? 1 : 0;
    if (blob_[d]) blob_fields_.push_back(d);
  }
  layout_ = cursor_.Layout();
  has_blob_fields_ = !blob_fields_.empty();
  for (const TFieldDescriptor& f : layout_.Fields) has_blob_fields_ = has_blob_fields_ || IsBlobType(f.Type);
  // A destination that changes nothing of a record before its hash lets
  // the reader hash the record; any other hashes on append as always.
  hash_ahead_ = cursor_.CanHashAhead();
  // Without defaults every new record starts as the same bytes: copied,
  // not built field by field each time.
  if (std::none_of(layout_.Fields.begin(), layout_.Fields.end(),
                   [](const TFieldDescriptor& f) { return !f.DefaultValue.Get().empty(); })) {
    blank_record_.assign(std::size_t(cursor_.RecordSize()), 0);
    cursor_.InitializeRecord(blank_record_);
  }
  ring_.resize(kRingSlots);
  for (TSlot& slot : ring_) {
    slot.record.assign(std::size_t(cursor_.RecordSize()), 0);
    slot.blobs.resize(n);
    slot.blob_null.assign(n, 1);
  }
  reader_ = std::thread([this] { Read(); });
}

TRecordPipeline::~TRecordPipeline() { Stop(); }

void TRecordPipeline::Stop() noexcept {
  stop_.store(true);
  // Wakes a reader waiting for room.
  reader_wake_.fetch_add(1);
  reader_wake_.notify_all();
  if (reader_.joinable()) reader_.join();
}

std::size_t TRecordPipeline::BlobBytesOf(const TSlot& slot) const noexcept {
  std::size_t bytes = 0;
  for (std::size_t d : blob_fields_) bytes += HeapBytes(slot.blobs[d]);
  return bytes;
}

void TRecordPipeline::Release(std::uint64_t tail) {
  seen_tail_ = tail;
  if (blob_fields_.empty()) {
    released_ = std::max(released_, tail);
    return;
  }
  for (; released_ < tail; ++released_) {
    TSlot& slot = ring_[released_ % kRingSlots];
    for (std::size_t d : blob_fields_) {
      std::string& content = slot.blobs[d];
      if (content.capacity() <= kKeptBlobBytes && held_ < kMaxBlobBytesHeld) continue;
      held_ -= HeapBytes(content);
      std::string().swap(content);
    }
  }
}

TRecordPipeline::TSlot* TRecordPipeline::FreeSlot() {
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  // A tail never ahead of the real one answers "no room" at worst too
  // early, never too late. The ring is never empty for want of bytes.
  auto room = [&] { return head - seen_tail_ < kRingSlots && (head == seen_tail_ || held_ < kMaxBlobBytesHeld); };
  // What was last seen usually shows room: the calling thread's counter is
  // read again only when it does not.
  while (!room()) {
    if (stop_.load(std::memory_order_acquire)) return nullptr;
    Release(tail_.load(std::memory_order_acquire));
    if (room()) break;
    // The calling thread must not sleep on records this thread holds back
    // while this one sleeps on it.
    WakeConsumer();
    reader_waiting_.store(true);
    const std::uint32_t wake = reader_wake_.load();
    Release(tail_.load());
    if (!room() && !stop_.load()) reader_wake_.wait(wake);
    reader_waiting_.store(false);
  }
  if (stop_.load(std::memory_order_acquire)) return nullptr;
  // This slot held record head - kRingSlots, appended already: the release
  // must not come back to it once it holds record head.
  if (head >= kRingSlots) released_ = std::max(released_, head - kRingSlots + 1);
  return &ring_[head % kRingSlots];
}

void TRecordPipeline::Publish(bool last) {
  const TSlot& slot = ring_[head_.load(std::memory_order_relaxed) % kRingSlots];
  unannounced_blob_bytes_ += slot.blob_bytes;
  head_.fetch_add(1);
  if (++unannounced_records_ >= kHandOver || unannounced_blob_bytes_ >= kHandOverBlobBytes || last) WakeConsumer();
}

// A store of the waiting flag followed by a load of the counter (or wake
// word) on one side, and a change of the counter followed by a load of the
// flag on the other (all sequentially consistent): either the sleeper sees
// the change or the waker sees the flag.
void TRecordPipeline::WakeConsumer() {
  unannounced_records_ = 0;
  unannounced_blob_bytes_ = 0;
  if (consumer_waiting_.load()) head_.notify_one();
}

void TRecordPipeline::WakeReader() {
  unannounced_slots_ = 0;
  unannounced_freed_bytes_ = 0;
  if (reader_waiting_.load()) {
    reader_wake_.fetch_add(1);
    reader_wake_.notify_one();
  }
}

void TRecordPipeline::Fill(TSlot& slot, std::vector<TValue>& texts, TValue& scalar) {
  std::span<std::uint8_t> record(slot.record);
  if (blank_record_.empty()) cursor_.InitializeRecord(record);
  else std::memcpy(record.data(), blank_record_.data(), blank_record_.size());
  slot.blob_bytes = 0;
  const std::size_t held_before = blob_fields_.empty() ? 0 : BlobBytesOf(slot);
  for (std::size_t d = 0; d < source_fields_.size(); ++d) {
    const bde::TSourceValue& v = source_.Fields(source_fields_[d]).Value();
    if (!blob_[d]) {
      fields_[d]->StoreInto(layout_, record, ToFieldValue(v, texts[d], scalar));
      continue;
    }
    std::string& content = slot.blobs[d];
    slot.blob_null[d] = v.IsNull() ? 1 : 0;
    if (v.IsNull()) {
      content.clear();
    } else if (v.Kind() == bde::TValueKind::vkText || v.Kind() == bde::TValueKind::vkBytes) {
      content.assign(v.AsBytes());
    } else {
      content = ToFieldValue(v, texts[d], scalar).AsText();
    }
    slot.blob_bytes += content.size();
  }
  if (!blob_fields_.empty()) {
    held_ = held_ - held_before + BlobBytesOf(slot);
    if (held_ > peak_held_.load(std::memory_order_relaxed)) peak_held_.store(held_, std::memory_order_relaxed);
  }
  // The record hash goes to whichever thread has time for it: the reader
  // while it runs ahead (the ring more than half full), the appending
  // thread while the reader is the one behind. The occupancy is looked at
  // once every kHandOver records, and after every record while the slots
  // hold large BLOBs, whose buffers are then given back as soon as they
  // are appended.
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  if (head % kHandOver == 0 || held_ >= kHandOverBlobBytes) {
    Release(tail_.load(std::memory_order_acquire));
    reader_ahead_ = head - seen_tail_ >= kRingSlots / 2;
  }
  slot.hashed = hash_ahead_ && reader_ahead_;
  if (slot.hashed) {
    const TDigest hash = RecordHash(layout_, has_blob_fields_, record);
    std::memcpy(record.data() + kRecordHashOffset, hash.data(), hash.size());
  }
}

void TRecordPipeline::Read() noexcept {
  // The reader's own conversion buffers, reused from record to record.
  std::vector<TValue> texts(source_fields_.size());
  TValue scalar;
  // Warnings raised since the last slot was published: they travel with
  // the next one.
  std::vector<std::string> pending;
  try {
    source_.First();
    for (bool first = true;; first = false) {
      // The move to the next record follows the publication of the one
      // before, so that a record read whole is appended even when reading
      // the next one fails, as in the single-threaded copy.
      if (!first) source_.Next();
      for (std::string& w : source_.TakeWarnings()) pending.push_back(std::move(w));
      TSlot* slot = FreeSlot();
      if (!slot) return;
      slot->warnings.clear();
      slot->error = nullptr;
      slot->end = source_.Eof();
      slot->blob_bytes = 0;
      if (!slot->end) Fill(*slot, texts, scalar);
      for (std::string& w : pending) slot->warnings.push_back(std::move(w));
      pending.clear();
      Publish(slot->end);
      if (slot->end) return;
    }
  } catch (...) {
    TSlot* slot = FreeSlot();
    if (!slot) return;
    slot->warnings.clear();
    for (std::string& w : pending) slot->warnings.push_back(std::move(w));
    slot->end = false;
    slot->blob_bytes = 0;
    slot->error = std::current_exception();
    Publish(true);
  }
}

void TRecordPipeline::AppendSlot(TSlot& slot) {
  std::span<std::uint8_t> record(slot.record);
  // BLOB values as the field objects store them: the value is emptied
  // (a null one too), then written, and stays open until the append.
  for (std::size_t d = 0; d < blob_.size(); ++d) {
    if (!blob_[d]) continue;
    const int field = fields_[d]->FieldNo();
    cursor_.OpenBlob(field, record, TBlobOpenMode::ReadWrite);
    try {
      cursor_.TruncateBlob(field, record, 0);
    } catch (...) {
      cursor_.CloseBlob(field, record);
      throw;
    }
    const std::string& content = slot.blobs[d];
    if (!slot.blob_null[d] && !content.empty())
      cursor_.WriteBlob(field, record, 0,
                        std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  }
  TAppendOptions options;
  options.ComputeHash = !slot.hashed;
  cursor_.AppendRecord(record, options);
}

bool TRecordPipeline::PostNext(std::vector<std::string>& warnings) {
  if (done_) return false;
  const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (seen_head_ == tail) seen_head_ = head_.load(std::memory_order_acquire);
  if (seen_head_ == tail) {
    // Nothing to append: the reader must not sleep on slots this thread
    // has freed while this one sleeps on it.
    WakeReader();
    consumer_waiting_.store(true);
    while (head_.load() == tail) head_.wait(tail, std::memory_order_acquire);
    consumer_waiting_.store(false);
    seen_head_ = head_.load(std::memory_order_acquire);
  }
  TSlot& slot = ring_[tail % kRingSlots];
  warnings.insert(warnings.end(), slot.warnings.begin(), slot.warnings.end());
  if (slot.error || slot.end) {
    done_ = true;
    const std::exception_ptr error = slot.error;
    Stop();
    if (error) std::rethrow_exception(error);
    return false;
  }
  try {
    AppendSlot(slot);
  } catch (...) {
    done_ = true;
    Stop();
    refused_ = slot.record;
    throw;
  }
  // The slot is the reader's again once the tail passes it.
  unannounced_freed_bytes_ += slot.blob_bytes;
  tail_.fetch_add(1);
  if (++unannounced_slots_ >= kHandOver || unannounced_freed_bytes_ >= kHandOverBlobBytes) WakeReader();
  return true;
}

}  // namespace gavrix::app
