// Arbitrary bytes as an index file: the first byte picks the page size and
// whether the header gets a valid version and signature (so that most inputs
// reach the pages); the rest is the file. Every tree is checked, walked,
// positioned, searched and changed. Anything but GAVRIX_ errors is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/index/btree.h"
#include "engine/index/index_checker.h"

using namespace gavrix;

namespace {

// Field n of the imagined table: a type chosen by n, sized to stay small.
std::optional<TKeyFieldSource> Field(std::int16_t n) {
  if (n < 1 || n > 64) return std::nullopt;
  static const std::uint8_t types[] = {kTypeString, kTypeInteger, kTypeFloat, kTypeSmallInt, kTypeBcd,
                                       kTypeBytes,  kTypeDate,    kTypeWord,  kTypeLargeInt, kTypeBlob};
  // The type cycles with n % 10: for example n = 13 picks entry 3, kTypeSmallInt, with size 2.
  const std::uint8_t type = types[static_cast<std::size_t>(n) % 10];
  std::uint16_t size = 4;
  switch (type) {
    case kTypeString: size = static_cast<std::uint16_t>(2 + n % 30); break;
    case kTypeFloat: case kTypeLargeInt: case kTypeBlob: size = 8; break;
    case kTypeSmallInt: case kTypeWord: size = 2; break;
    case kTypeBcd: size = 34; break;
    case kTypeBytes: size = static_cast<std::uint16_t>(1 + n % 16); break;
    default: break;
  }
  // Fields are laid out 40 bytes apart from offset 25. No size above reaches 40 (BCD is 34), so no
  // two fields overlap.
  return TKeyFieldSource{"F" + std::to_string(n), type, static_cast<std::uint8_t>(type == kTypeBlob ? 22 : 0), size,
                         static_cast<std::uint16_t>(25 + 40 * (n - 1))};
}

void Exercise(TIndexFile& file, std::size_t slot, const std::uint8_t* data, std::size_t size) {
  // The record length 25 + 40 * 64 = 2585 holds the last field: n = 64 starts at 2545 and its
  // largest possible size ends at 2579.
  TIndexKey key = TIndexKey::Create(file.GetDescriptor(slot), slot, Field, 25 + 40 * 64, 0, file.PageSize(), "fuzz");
  TBTree tree(file, slot, key);
  TIndexChecker checker(file);
  checker.CheckTree(tree);
  checker.CheckFreeList();
  std::vector<std::uint8_t> k(key.KeyLength());
  std::size_t steps = 0;
  // The step counter bounds both walks together at 200000, so a looping chain of pages cannot hang
  // the run.
  for (auto p = tree.First(); p && steps < 100000; p = tree.Next(p), ++steps) tree.ReadEntry(p, k.data());
  for (auto p = tree.Last(); p && steps < 200000; p = tree.Prior(p), ++steps) tree.ReadEntry(p, k.data());
  tree.KeyCount();
  if (auto p = tree.GotoPosition(1 + size % 97)) tree.KeyPosition(p);
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = data[i % size];
  tree.SearchNearest(k.data(), 1 + size % k.size());
  // A key that is absent is inserted for record 1 and deleted again, which exercises both the
  // split and the merge paths.
  if (!tree.KeyExists(k.data())) {
    tree.InsertKey(k.data(), 1);
    tree.DeleteKey(k.data());
  }
  if (auto p = tree.First()) {
    tree.ReadEntry(p, k.data());
    tree.DeleteKey(k.data());
  }
  file.LoadTextIndexParams();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Layout: options (1), definition of slot 1 (4), header (512), pages (rest).
  if (size < 6) return 0;
  // data[0] % 5 picks a page size of 1024, 2048, 4096, 8192 or 16384.
  const std::uint32_t page_size = 1024u << (data[0] % 5);
  const bool fix_header = (data[0] & 0x80) == 0;
  TIndexFile file("fuzz", page_size);
  TIndexDescriptor d;
  d.IndexName = "X";
  // data[1] gives the field count, 1 to 3, and data[2] to data[4] give the field numbers. The top
  // bit of each byte marks that field descending.
  d.FieldCount = static_cast<std::uint8_t>(1 + data[1] % 3);
  for (std::size_t i = 0; i < d.FieldCount; ++i) {
    d.FieldNumbers[i] = static_cast<std::int16_t>(1 + (data[2 + i] % 64));
    d.DescFlags[i] = (data[2 + i] & 0x80) != 0;
  }
  d.Unique = (data[1] & 0x10) != 0;
  d.Compression = static_cast<TKeyCompression>((data[1] >> 5) & 3);
  d.NoKeyStatistics = (data[1] & 0x80) != 0;
  // The key length is computed from the same Field source that Exercise uses, so the stored
  // descriptor agrees with the key built later.
  d.KeyLength = static_cast<std::uint16_t>(TIndexKey::ComputeKeyLength(d, 1, Field));
  file.SetDescriptor(1, d);
  std::vector<std::uint8_t> image(kIndexDataStart, 0);
  file.StoreDescriptorImage(std::span(image).subspan(kIndexHeaderSize));
  const std::size_t header = std::min<std::size_t>(size - 5, kIndexHeaderSize);
  // Input bytes overwrite at most the header part of the image. The descriptor image stored past
  // kIndexHeaderSize is kept, and any further bytes follow as pages.
  std::memcpy(image.data(), data + 5, header);
  image.insert(image.end(), data + 5 + header, data + size);
  if (fix_header) {
    image[8] = kTableFormatVersion;
    const TDigest digest = Engine().Digest(kDefaultEngineSignature);
    std::memcpy(&image[9], digest.data(), digest.size());
    // For example, with page_size 1024 and 3000 bytes of pages, pages is 2 and next is 3.
    const std::uint32_t pages = static_cast<std::uint32_t>((image.size() - kIndexDataStart) / page_size);
    const std::uint32_t next = pages + 1;
    std::memcpy(&image[29], &next, 4);
    image[33] = 1;
  }
  try {
    file.OpenImage(image);
  } catch (const EGavrixEngineError&) {
    return 0;
  }
  for (std::size_t slot = 0; slot < kIndexSlotCount; ++slot) {
    // Slots 0 and 1 are always exercised; the other slots only when they have a root page.
    if (file.GetRootPage(slot) == 0 && slot > 1) continue;
    try {
      // Each slot catches its own engine error, so one damaged tree does not stop the other slots
      // from being checked.
      Exercise(file, slot, data, size);
    } catch (const EGavrixEngineError&) {
    }
  }
  return 0;
}
