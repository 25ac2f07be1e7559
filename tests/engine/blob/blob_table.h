// A minimal table around a real BLOB file for BLOB tests and benchmarks:
// records live in memory (the "data file"), the BLOB file on disk, the
// stamp counter in a plain field. Field i (1-based) has its presence byte at
// 25 + 9 (i - 1).
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/blob/blob_buffer.h"
#include "engine/core/data_engine.h"

namespace gavrix::test {

class TBlobTable : public TBlobHost {
 public:
  struct TOptions {
    std::int32_t BlockSize = 512;
    std::int32_t Fields = 2;
    std::uint8_t Compression = 0;  // of every field
    void* Cipher = nullptr;
    bool Create = true;
  };

  TBlobTable(std::string path, TOptions options) : path_(std::move(path)), options_(options) {
    for (std::int32_t i = 1; i <= options.Fields; ++i)
      fields_.push_back(TBlobField{.FieldNo = i,
                                   .Name = "Blob" + std::to_string(i),
                                   .Offset = std::uint32_t(25 + 9 * (i - 1)),
                                   .Compression = options.Compression});
    record_size_ = (25 + 9 * options.Fields + 7) / 8 * 8;
    context.cipher_context = options.Cipher;
    Open(options.Create);
  }

  void Open(bool create) {
    file_ = std::make_unique<TBlobFile>(path_, false, context, "blobs", options_.BlockSize);
    if (create) file_->CreateBlobFile();
    else file_->OpenBlobFile();
  }
  // Writes everything and opens the file afresh (a cold cache).
  void Reopen() {
    Flush();
    file_.reset();
    Open(false);
  }
  void Flush() {
    file_->WriteDirtyBuffers();
    file_->WriteHeader(false);
  }

  // A record in memory for physical slot `slot` with the given RecordID.
  std::vector<std::uint8_t> NewRecord(std::int32_t slot, std::int32_t id) const {
    std::vector<std::uint8_t> r(std::size_t(record_size_), 0);
    std::memcpy(r.data() + kRecordNumberOffset, &slot, 4);
    std::memcpy(r.data() + kRecordIDOffset, &id, 4);
    return r;
  }
  // Posts a cursor's record: its BLOBs go to their chains, the image to the
  // slot named in the record.
  void Post(TBlobBuffers& cursor, const std::vector<std::uint8_t>& record) {
    std::vector<std::uint8_t> image = record;
    cursor.SaveBlobs(image);
    std::int32_t slot;
    std::memcpy(&slot, image.data() + kRecordNumberOffset, 4);
    if (stored.size() < std::size_t(slot)) stored.resize(std::size_t(slot));
    stored[std::size_t(slot - 1)] = image;
  }

  // One value written through a cursor and posted; answers the stored image.
  std::vector<std::uint8_t> PutValue(std::int32_t slot, std::int32_t id, std::int32_t field,
                                     const std::vector<std::uint8_t>& value) {
    TBlobBuffers cursor(*this);
    std::vector<std::uint8_t> record =
        stored.size() >= std::size_t(slot) && !stored[std::size_t(slot - 1)].empty() ? stored[std::size_t(slot - 1)]
                                                                                      : NewRecord(slot, id);
    cursor.OpenBlob(field, record, TBlobOpenMode::ReadWrite);
    cursor.TruncateBlob(field, record, 0);
    cursor.WriteBlob(field, record, 0, value);
    Post(cursor, record);
    cursor.CloseBlob(field, record);
    return stored[std::size_t(slot - 1)];
  }
  // The value of a stored record's field, read through a fresh cursor.
  std::vector<std::uint8_t> GetValue(std::int32_t slot, std::int32_t field) {
    TBlobBuffers cursor(*this);
    std::vector<std::uint8_t> record = stored[std::size_t(slot - 1)];
    std::vector<std::uint8_t> value(std::size_t(cursor.OpenBlob(field, record, TBlobOpenMode::Read)));
    cursor.ReadBlob(field, record, 0, value);
    cursor.CloseBlob(field, record);
    return value;
  }

  // --- TBlobHost -------------------------------------------------------------------
  std::string BlobTableName() const override { return "blobs"; }
  TBlobFile& BlobFile() override { return *file_; }
  std::span<const TBlobField> BlobFields() const override { return fields_; }
  bool ReadCurrentRecord(std::int64_t record_no, std::vector<std::uint8_t>& image) override {
    if (record_no < 1 || std::size_t(record_no) > stored.size() || stored[std::size_t(record_no - 1)].empty())
      return false;
    image = stored[std::size_t(record_no - 1)];
    return true;
  }
  std::int32_t NextBlobStamp() override { return last_stamp = last_stamp >= 2147483647 ? 1 : last_stamp + 1; }

  TSimpleTableContext context;
  std::vector<std::vector<std::uint8_t>> stored;  // physical records 1..n
  std::int32_t last_stamp = 0;

 private:
  std::string path_;
  TOptions options_;
  std::vector<TBlobField> fields_;
  std::int32_t record_size_ = 0;
  std::unique_ptr<TBlobFile> file_;
};

}  // namespace gavrix::test
