/*
 * Moves record slots between the file and the cache, deciphering on load and enciphering only the
 * outgoing copy.
 */
#include "engine/table/record.h"

#include "engine/core/data_engine.h"

namespace gavrix {

void TRecord::LoadFrom(const std::uint8_t* slot) {
  CopyIn(slot);
  // The slot is decrypted in the cache after copying, so the file bytes stay untouched.
  if (void* cipher = file_.Cipher()) Engine().DecryptBuffer(cipher, Bytes());
}

void TRecord::StoreTo(std::uint8_t* slot) {
  TBuffer::StoreTo(slot);
  // The base class writes plain bytes, and only the slot copy (DataSize bytes) is encrypted, so
  // the cache stays plain.
  if (void* cipher = file_.Cipher()) Engine().EncryptBuffer(cipher, {slot, std::size_t(DataSize())});
}

TDigest TRecord::RecordHash() const noexcept {
  TDigest d;
  std::memcpy(d.data(), Data() + kRecordHashOffset, d.size());
  return d;
}

void TRecord::SetRecordHash(const TDigest& digest) noexcept {
  std::memcpy(Data() + kRecordHashOffset, digest.data(), digest.size());
}

// The digest comes from the file's hashing of the current bytes.
void TRecord::UpdateRecordHash() { SetRecordHash(file_.RecordHash(Bytes())); }

}  // namespace gavrix
