// The record copy of one table on two threads.
//
//   reader thread     source read and decode; the destination record built
//                     from it (defaults, field encoding, the record hash
//                     while the reader runs ahead)
//   calling thread    BLOB values, the record hash while the reader is
//                     behind, and the engine's append, in source order
//
// The two meet in a ring of preallocated slots. A slot owns every buffer a
// record needs (the encoded record, the BLOB contents, the source's
// warnings) and keeps them from record to record: the reader is the only
// thread that grows or frees them, the calling thread only reads them, so
// no allocation made on one thread is freed on the other.
//
// Memory is bounded by what the slots hold, whatever the table: the ring
// holds kRingSlots records, and the BLOB buffers of all slots together,
// records in flight and records already appended alike, stay below
// kMaxBlobBytesHeld (one record alone may pass it). Once the calling thread
// has appended a record, the reader gives back each of its BLOB buffers
// larger than kKeptBlobBytes, and every one of them while the slots hold
// the bound or more; smaller buffers stay for the next record.
//
// Records change hands in batches: a thread asleep for the other is woken
// once kHandOver records (or freed slots), or kHandOverBlobBytes of BLOB
// contents, are ready for it, and always before the waker goes to sleep
// itself or the reader ends, so that a wake-up, a system call, is paid per
// batch rather than per record, and large BLOBs still keep both threads
// busy at once.
//
// The outcome is the single-threaded copy's: the same records with the
// same record identifiers and hashes, in source order. An error of the
// reader (a source that cannot be read, a value its field refuses) travels
// in the slot of the record it stopped at, so the records before it are
// appended first and the error is raised where the single-threaded copy
// raises it; an error of the append stops the reader. Either way the
// reader thread has ended before the error leaves PostNext.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bde/source_table.h"
#include "components/gavrix_table.h"

namespace gavrix::app {

class TRecordPipeline {
 public:
  static constexpr std::size_t kRingSlots = 512;
  static constexpr std::size_t kKeptBlobBytes = 32 << 10;
  static constexpr std::size_t kMaxBlobBytesHeld = 16 << 20;
  static constexpr std::size_t kHandOver = 128;
  static constexpr std::size_t kHandOverBlobBytes = kMaxBlobBytesHeld / 4;

  // source is open, dest open with no record being edited; destination
  // field d takes source field source_fields[d]. The reader starts at the
  // source's first record at once.
  TRecordPipeline(bde::TSourceTable& source, std::vector<int> source_fields, TGavrixTable& dest);
  // Stops the reader and waits for it.
  ~TRecordPipeline();
  TRecordPipeline(const TRecordPipeline&) = delete;
  TRecordPipeline& operator=(const TRecordPipeline&) = delete;

  // Appends the next record. Source warnings that its reading raised go to
  // the end of `warnings`. False, with nothing appended, past the last
  // record (the reader has then ended). Raises the first error, the
  // reader's or the append's.
  bool PostNext(std::vector<std::string>& warnings);
  // After PostNext raised the append's error: the record the destination
  // refused, as built for it (empty after any other error).
  const std::vector<std::uint8_t>& RefusedRecord() const noexcept { return refused_; }
  // The most bytes of BLOB buffers the slots held at once so far.
  std::size_t PeakBlobBytesHeld() const noexcept { return peak_held_.load(std::memory_order_relaxed); }

 private:
  struct TSlot {
    std::vector<std::uint8_t> record;
    std::vector<std::string> blobs;       // by destination field; BLOB fields only
    std::vector<std::uint8_t> blob_null;  // by destination field
    std::vector<std::string> warnings;
    std::size_t blob_bytes = 0;
    bool hashed = false;
    bool end = false;
    std::exception_ptr error;
  };

  void Read() noexcept;
  void Fill(TSlot& slot, std::vector<TValue>& texts, TValue& scalar);
  // The reader's wait for a free slot; null once stopped.
  TSlot* FreeSlot();
  // The reader's: takes `tail` as the calling thread's progress and gives
  // back the BLOB buffers of the slots appended since the last call.
  void Release(std::uint64_t tail);
  // Bytes of BLOB buffers that `slot` holds.
  std::size_t BlobBytesOf(const TSlot& slot) const noexcept;
  // Hands on the slot filled last; `last` wakes the calling thread at once.
  void Publish(bool last);
  void WakeConsumer();
  void WakeReader();
  // Stops the reader and waits for it; leaves the counters as they were.
  void Stop() noexcept;
  void AppendSlot(TSlot& slot);

  bde::TSourceTable& source_;
  std::vector<int> source_fields_;
  TGavrixTable& dest_;
  TEngineCursor& cursor_;
  std::vector<TGavrixField*> fields_;
  std::vector<std::uint8_t> blob_;  // by destination field: 1 for a BLOB field
  std::vector<std::size_t> blob_fields_;  // the destination BLOB fields
  bool hash_ahead_ = false;         // records may be hashed by the reader
  TRecordLayout layout_;            // the destination's, taken once (a copy each time costs)
  std::vector<std::uint8_t> blank_record_;  // a new record when no field has a default
  bool has_blob_fields_ = false;
  std::vector<TSlot> ring_;
  // Records published by the reader and taken by the calling thread; the
  // slot of record n is ring_[n % kRingSlots]. Invariant: tail <= head <=
  // tail + kRingSlots.
  // Each side's counter and flag on a cache line of its own, so that
  // writing one does not take the line from the other thread; each side
  // keeps the other's counter as last seen and reads it again only when
  // the ring looks full (reader) or empty (calling thread), and the reader
  // also every kHandOver records. A waiting flag is set by a thread before
  // it sleeps, and the other wakes it only then; the unannounced counts are
  // records published, and slots freed, since the last wake, and their BLOB
  // bytes.
  alignas(64) std::atomic<std::uint64_t> head_{0};
  std::atomic<bool> reader_waiting_{false};
  std::uint64_t seen_tail_ = 0;          // reader's
  bool reader_ahead_ = true;             // reader's: it hashes the records
  std::size_t unannounced_records_ = 0;  // reader's
  std::size_t unannounced_blob_bytes_ = 0;  // reader's
  // The slots of records below released_ gave their buffers back (or were
  // filled again); held_ is the bytes of BLOB buffers of all slots.
  std::uint64_t released_ = 0;  // reader's
  std::size_t held_ = 0;        // reader's
  std::atomic<std::size_t> peak_held_{0};  // written by the reader only
  alignas(64) std::atomic<std::uint64_t> tail_{0};
  std::atomic<bool> consumer_waiting_{false};
  std::uint64_t seen_head_ = 0;        // calling thread's
  std::size_t unannounced_slots_ = 0;  // calling thread's
  std::size_t unannounced_freed_bytes_ = 0;  // calling thread's
  // The word a waiting reader sleeps on: changed to wake it, by the calling
  // thread when slots are freed and by Stop, so that neither counter moves
  // for a wake-up.
  alignas(64) std::atomic<std::uint32_t> reader_wake_{0};
  std::atomic<bool> stop_{false};
  bool done_ = false;  // calling thread's: the end or an error was met
  std::vector<std::uint8_t> refused_;
  std::thread reader_;
};

}  // namespace gavrix::app
