#include "engine/table/data_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/table/data_cursor_scopes.h"
#include "engine/table/local_session.h"
#include "engine/table/record.h"

namespace gavrix {

using namespace data_cursor_detail;

// --- BLOBs ---------------------------------------------------------------------------------

TBlobBuffers& TDataCursor::Blobs() const {
  CheckOpen();
  if (!blobs_) Raise(GAVRIX_NOTABLOB);
  return *blobs_;
}

std::int64_t TDataCursor::OpenBlob(int field, std::span<std::uint8_t> record, TBlobOpenMode mode) {
  TBlobBuffers& blobs = Blobs();
  if (record.size() < std::size_t(RecordSize())) Raise(GAVRIX_FILECORRUPT);
  if (mode == TBlobOpenMode::ReadWrite && ReadOnly()) Raise(GAVRIX_OSEACCES);
  TReadScope read(Table());
  return blobs.OpenBlob(field, record, mode);
}

std::int64_t TDataCursor::ReadBlob(int field, std::span<const std::uint8_t> record, std::int64_t offset,
                                   std::span<std::uint8_t> destination) {
  return Blobs().ReadBlob(field, record, offset, destination);
}

void TDataCursor::WriteBlob(int field, std::span<std::uint8_t> record, std::int64_t offset,
                            std::span<const std::uint8_t> source) {
  Blobs().WriteBlob(field, record, offset, source);
}

void TDataCursor::TruncateBlob(int field, std::span<std::uint8_t> record, std::int64_t new_size) {
  Blobs().TruncateBlob(field, record, new_size);
}

void TDataCursor::CloseBlob(int field, std::span<std::uint8_t> record) { Blobs().CloseBlob(field, record); }

std::int64_t TDataCursor::BlobSize(int field, std::span<std::uint8_t> record) {
  TBlobBuffers& blobs = Blobs();
  const TFieldDescriptor* f = field > 0 ? Data().FieldByNumber(field) : nullptr;
  if (!f || !IsBlobType(f->Type)) Raise(GAVRIX_NOTABLOB, f ? f->Name.Get() : std::to_string(field));
  if (record.size() < std::size_t(RecordSize())) Raise(GAVRIX_FILECORRUPT);
  const std::int32_t first = Load32(record.data() + f->Offset + 1);
  if (first < 0) {
    const TBlobBuffer* b = blobs.Buffer(-first);
    if (!b) Raise(GAVRIX_INVALIDBLOBHANDLE, f->Name.Get());
    return b->Size();
  }
  const std::int64_t size = OpenBlob(field, record, TBlobOpenMode::Read);
  blobs.CloseBlob(field, record);
  return size;
}

void TDataCursor::FreeBlobs(std::span<std::uint8_t> record) {
  if (blobs_) blobs_->FreeBlobs(true, record);
}

std::vector<std::uint8_t> TDataCursor::ReadBlobValue(int field) {
  TBlobBuffers& blobs = Blobs();
  if (state_ != TState::OnRecord) Raise(GAVRIX_NOCURRREC);
  TRecordBuffer record = current_;
  const std::int64_t size = OpenBlob(field, record, TBlobOpenMode::Read);
  std::vector<std::uint8_t> value(static_cast<std::size_t>(size));
  blobs.ReadBlob(field, record, 0, value);
  blobs.CloseBlob(field, record);
  // A re-read found newer references: the current record takes them.
  const TFieldDescriptor* f = Data().FieldByNumber(field);
  std::copy_n(record.begin() + f->Offset, 9, current_.begin() + f->Offset);
  return value;
}

void TDataCursor::SetBlobValue(std::span<std::uint8_t> record, int field, std::span<const std::uint8_t> value) {
  OpenBlob(field, record, TBlobOpenMode::ReadWrite);
  TBlobBuffers& blobs = Blobs();
  blobs.TruncateBlob(field, record, 0);
  blobs.WriteBlob(field, record, 0, value);
}

TDataCursor::TBlobPost TDataCursor::BlobPost(const TBlobField& f, std::span<const std::uint8_t> work,
                                             std::span<const std::uint8_t> stored, bool new_record) const {
  const std::int32_t first = Load32(work.data() + f.Offset + 1);
  TBlobBuffer* b = first < 0 ? blobs_->Buffer(-first) : nullptr;
  // A new record's slot never holds its value yet (a reused slot's chain was
  // emptied when its record was deleted): any non-empty value is written.
  if (b && b->FieldDesc->FieldNo == f.FieldNo && b->OpenMode != TBlobOpenMode::InternalCopy &&
      (b->Modified || (new_record && b->Size() > 0)))
    return TBlobPost{.Write = b};
  return TBlobPost{.Clear = !new_record && !b && work[f.Offset] == 0 && stored[f.Offset] != 0};
}

bool TDataCursor::SaveRecordBlobs(std::span<std::uint8_t> work, std::span<const std::uint8_t> slot_image,
                                  std::int64_t slot, bool new_record) {
  TDataTable& t = Table();
  TBlobBuffers& blobs = *blobs_;
  bool written = false;
  posted_blobs_.clear();
  for (const TBlobField& f : t.BlobFields()) {
    std::uint8_t* at = work.data() + f.Offset;
    const std::uint8_t* stored = slot_image.data() + f.Offset;
    const std::int32_t stored_first = Load32(stored + 1);
    const std::int32_t stored_stamp = Load32(stored + 5);
    // A stored record that names a value: its chain must stay intact until
    // the record naming the replacement is on disk (blob_file.h).
    const bool stored_value = !new_record && stored[0] != 0 && stored_first > 0;
    const TBlobPost post = BlobPost(f, work, slot_image, new_record);
    if (TBlobBuffer* b = post.Write) {
      posted_blobs_.push_back(b);
      b->Modified = true;
      b->RecordNo = slot;
      if (stored_value) {
        // The value goes to a new chain; the old one is freed after the
        // record is written.
        b->FirstBlock = 0;
        b->Stamp = 0;
        t.BlobFile().ReleaseChainLater(stored_first, stored_stamp);
      } else {
        // The slot's chain holds nothing a stored record reads (a deleted
        // record's, or one its record left empty): written in place.
        b->FirstBlock = stored_first;
        b->Stamp = stored_stamp;
      }
      continue;
    }
    // Unchanged: the stored reference stays (a new record has no value). A
    // field the caller set to NULL stops naming a value; its chain stays
    // with the slot and is emptied once the record is written.
    std::memcpy(at, stored, 9);
    if (new_record) at[0] = 0;
    if (post.Clear) {
      at[0] = 0;
      t.BlobFile().EmptyChainLater(stored_first, stored_stamp);
    }
  }
  Store32(work.data() + kRecordNumberOffset, std::int32_t(slot));
  written |= blobs.SaveBlobs(work);
  return written;
}

void TDataCursor::ReleasePostedBlobs(std::span<std::uint8_t> record) noexcept {
  if (!blobs_ || !table_) return;
  for (const TBlobField& f : table_->BlobFields()) {
    try {
      while (Load32(record.data() + f.Offset + 1) < 0) blobs_->CloseBlob(f.FieldNo, record);
    } catch (...) {
    }
    std::copy_n(current_.begin() + f.Offset, 9, record.begin() + f.Offset);
  }
}

}  // namespace gavrix
