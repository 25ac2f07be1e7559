/*
 * Turns one field's BLOB into a stream: reads, writes and size changes go to the dataset's BLOB
 * operations by field number, while position and size are kept here. The constructor opens the
 * engine's value, or joins one that is already modified. The destructor then depends on whether
 * Write or SetSize ran: if so, the field is marked modified for the record, otherwise the BLOB is
 * closed.
 */
#include "components/gavrix_blob_stream.h"

#include <span>

#include "components/gavrix_data_set.h"
#include "components/gavrix_field.h"

namespace gavrix {

TGavrixBlobStream::TGavrixBlobStream(const TGavrixField& field, TBlobStreamMode mode)
    : data_set_(field.DataSet()), field_(field), mode_(mode) {
  // The write check runs before OpenBlob, so a refused writing mode leaves nothing open.
  if (mode_ != TBlobStreamMode::bmRead) data_set_.CheckCanModify(field_);
  // A modified value is open already: the engine hands out the same buffer
  // and counts one more user.
  size_ = data_set_.OpenBlob(field_.FieldNo(), mode_ != TBlobStreamMode::bmRead);
  opened_ = true;
  // bmWrite empties the value through SetSize, which also sets modified_. If that throws, the
  // destructor never runs, so the catch closes the BLOB itself.
  if (mode_ == TBlobStreamMode::bmWrite) {
    try {
      SetSize(0);
    } catch (...) {
      data_set_.CloseBlob(field_.FieldNo());
      throw;
    }
  }
}

TGavrixBlobStream::~TGavrixBlobStream() {
  // The record keeps a modified value open until it is posted or cancelled.
  if (modified_) {
    data_set_.SetBlobModified(field_.FieldNo());
  } else if (opened_) {
    data_set_.CloseBlob(field_.FieldNo());
  }
}

void TGavrixBlobStream::CheckWritable() const {
  // Writing modes were checked at construction. A bmRead stream is checked here instead, on every
  // write or resize.
  if (mode_ == TBlobStreamMode::bmRead) data_set_.CheckCanModify(field_);
}

std::int64_t TGavrixBlobStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const std::int64_t n =
      data_set_.ReadBlob(field_.FieldNo(), position_, std::span(static_cast<std::uint8_t*>(buffer), std::size_t(count)));
  position_ += n;
  return n;
}

std::int64_t TGavrixBlobStream::Write(const void* buffer, std::int64_t count) {
  CheckWritable();
  if (count <= 0) return 0;
  data_set_.WriteBlob(field_.FieldNo(), position_,
                      std::span(static_cast<const std::uint8_t*>(buffer), std::size_t(count)));
  position_ += count;
  if (position_ > size_) size_ = position_;
  modified_ = true;
  return count;
}

std::int64_t TGavrixBlobStream::Seek(std::int64_t offset, TStreamOrigin origin) {
  switch (origin) {
    case TStreamOrigin::soBeginning: position_ = offset; break;
    case TStreamOrigin::soCurrent: position_ += offset; break;
    case TStreamOrigin::soEnd: position_ = size_ + offset; break;
  }
  // Seeking before the start clamps to 0. Seeking past the end is kept, and a later Write there
  // extends size_.
  if (position_ < 0) position_ = 0;
  return position_;
}

std::int64_t TGavrixBlobStream::Size() const { return size_; }

void TGavrixBlobStream::SetSize(std::int64_t size) {
  CheckWritable();
  if (size < 0) size = 0;
  data_set_.TruncateBlob(field_.FieldNo(), size);
  size_ = size;
  if (position_ > size_) position_ = size_;
  modified_ = true;
}

}  // namespace gavrix
