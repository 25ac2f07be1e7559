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
// no allocation made on one thread is freed on the other. Memory stays
// bounded whatever the table: the ring holds kRingSlots records, the BLOB
// contents in flight stay below kMaxBlobBytesInFlight (one record alone may
// pass it), and a BLOB buffer that grew beyond kKeptBlobBytes is given back
// when its slot is reused.
//
// Records change hands in batches: a thread asleep for the other is woken
// once kHandOver records (or freed slots) are ready for it, and always
// before the waker goes to sleep itself or the reader ends, so that a
// wake-up, a system call, is paid per batch rather than per record.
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
  static constexpr std::size_t kMaxBlobBytesInFlight = 16 << 20;
  static constexpr std::size_t kHandOver = 128;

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
  // Hands on the slot filled last; `last` wakes the calling thread at once.
  void Publish(bool last);
  void WakeConsumer();
  void WakeReader();
  void Stop() noexcept;
  void AppendSlot(TSlot& slot);

  bde::TSourceTable& source_;
  std::vector<int> source_fields_;
  TGavrixTable& dest_;
  TEngineCursor& cursor_;
  std::vector<TGavrixField*> fields_;
  std::vector<std::uint8_t> blob_;  // by destination field: 1 for a BLOB field
  bool hash_ahead_ = false;         // records may be hashed by the reader
  TRecordLayout layout_;            // the destination's, taken once (a copy each time costs)
  std::vector<std::uint8_t> blank_record_;  // a new record when no field has a default
  bool has_blob_fields_ = false;
  std::vector<TSlot> ring_;
  // Records published by the reader and taken by the calling thread; the
  // slot of record n is ring_[n % kRingSlots].
  // Each side's counter and flag on a cache line of its own, so that
  // writing one does not take the line from the other thread; each side
  // keeps the other's counter as last seen and reads it again only when
  // the ring looks full (reader) or empty (calling thread). A waiting flag
  // is set by a thread before it sleeps, and the other wakes it only then;
  // the unannounced counts are records published, and slots freed, since
  // the last wake.
  alignas(64) std::atomic<std::uint64_t> head_{0};
  std::atomic<bool> reader_waiting_{false};
  std::uint64_t seen_tail_ = 0;          // reader's
  bool reader_ahead_ = true;             // reader's: it hashes the records
  std::size_t unannounced_records_ = 0;  // reader's
  // BLOB bytes in flight are those published less those appended, each
  // counted by its own side; the reader reads the appended count again
  // together with the tail.
  std::size_t blob_published_ = 0;       // reader's
  std::size_t seen_blob_appended_ = 0;   // reader's
  alignas(64) std::atomic<std::uint64_t> tail_{0};
  std::atomic<bool> consumer_waiting_{false};
  std::atomic<std::size_t> blob_appended_{0};  // written by the calling thread only
  std::uint64_t seen_head_ = 0;        // calling thread's
  std::size_t unannounced_slots_ = 0;  // calling thread's
  alignas(64) std::atomic<bool> stop_{false};
  bool done_ = false;  // calling thread's: the end or an error was met
  std::vector<std::uint8_t> refused_;
  std::thread reader_;
};

}  // namespace gavrix::app
