// TRecord: the cache buffer of one record slot of a data file.
//
// Record layout (R bytes, R a multiple of 8):
// | Off | Size | Meaning                                                       |
// |-----|------|---------------------------------------------------------------|
// | 0   | 1    | status: 0 active, 1 deleted                                   |
// | 1   | 4    | int32: deleted record: next physical number in the chain (0   |
// |     |      | = end); active record: no meaning (appends store 0)           |
// | 5   | 4    | RecordID, int32                                               |
// | 9   | 16   | RecordHash, MD5 of the record data                            |
// | 25  |      | fields in descriptor order: null byte (1 = value present)     |
// |     |      | and the value's physical bytes (0 when NULL, except that a    |
// |     |      | NULL BLOB field keeps its reference bytes)                    |
// | end |      | zero padding up to R                                          |
//
// The cache holds plain text; when the table is encrypted a slot is
// deciphered as it is loaded and enciphered in the copy that is written.
#pragma once

#include <cstring>

#include "engine/core/md5.h"
#include "engine/files/buffered_file.h"
#include "engine/table/data_file.h"

namespace gavrix {

class TRecord : public TBuffer {
 public:
  explicit TRecord(TDataFile& owner) : TBuffer(owner), file_(owner) {}

  void LoadFrom(const std::uint8_t* slot) override;
  void StoreTo(std::uint8_t* slot) override;

  bool Deleted() const noexcept { return Data()[kRecordStatusOffset] == 1; }
  void SetDeleted(bool deleted) noexcept { Data()[kRecordStatusOffset] = deleted ? 1 : 0; }
  std::int32_t ChainLink() const noexcept { return Get<std::int32_t>(kRecordLinkOffset); }
  void SetChainLink(std::int32_t n) noexcept { Set(kRecordLinkOffset, n); }
  std::int32_t RecordID() const noexcept { return Get<std::int32_t>(kRecordIDOffset); }
  void SetRecordID(std::int32_t id) noexcept { Set(kRecordIDOffset, id); }
  TDigest RecordHash() const noexcept;
  void SetRecordHash(const TDigest& digest) noexcept;
  // Computes the hash of the current contents and stores it.
  void UpdateRecordHash();

 private:
  template <typename T>
  T Get(std::size_t offset) const noexcept {
    T v;
    std::memcpy(&v, Data() + offset, sizeof v);
    return v;
  }
  template <typename T>
  void Set(std::size_t offset, T v) noexcept {
    std::memcpy(Data() + offset, &v, sizeof v);
  }

  TDataFile& file_;
};

}  // namespace gavrix
