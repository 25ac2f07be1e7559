// TGavrixBlobStream: a stream over the BLOB value of one field of the
// dataset's active record.
//
// Creation: a field not modified yet opens the engine's BLOB (for reading
// in bmRead, for writing otherwise); a modified field is open already and
// the stream works on that value. Writing modes require a field that is
// not read-only ("Field '%s' cannot be modified") and edit or insert state
// ("Dataset is not in edit or insert mode"). bmWrite empties the value at
// once.
// Position: Read and Write start at it and advance it; Seek sets it from
// the beginning, the current position or the end (size + offset).
// SetSize: a larger size extends the value with zero bytes, a smaller one
// truncates it.
// Destruction: a stream that wrote marks the field modified (the value is
// stored with the record when it is posted); a stream that wrote nothing
// closes the engine's BLOB again.
#pragma once

#include <cstdint>

namespace gavrix {

class TGavrixField;
class TGavrixDataSet;

enum class TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };
enum class TStreamOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

class TGavrixBlobStream {
 public:
  TGavrixBlobStream(const TGavrixField& field, TBlobStreamMode mode);
  ~TGavrixBlobStream();
  TGavrixBlobStream(const TGavrixBlobStream&) = delete;
  TGavrixBlobStream& operator=(const TGavrixBlobStream&) = delete;

  // Bytes read (fewer at the end of the value).
  std::int64_t Read(void* buffer, std::int64_t count);
  // Answers count.
  std::int64_t Write(const void* buffer, std::int64_t count);
  // The new position.
  std::int64_t Seek(std::int64_t offset, TStreamOrigin origin);
  std::int64_t Position() const noexcept { return position_; }
  std::int64_t Size() const;
  void SetSize(std::int64_t size);

 private:
  void CheckWritable() const;

  TGavrixDataSet& data_set_;
  const TGavrixField& field_;
  TBlobStreamMode mode_;
  bool opened_ = false;  // this stream opened the engine's BLOB
  bool modified_ = false;
  std::int64_t position_ = 0;
  std::int64_t size_ = 0;
};

}  // namespace gavrix
