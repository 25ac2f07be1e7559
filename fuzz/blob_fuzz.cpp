// Feeds arbitrary bytes to the BLOB file as its contents and reads a chain
// from them, as a damaged or hostile table file would present itself.
// Input: first block (4 bytes), stamp (4), block size selector (1), then the
// file. Every outcome must be a value or an engine error: never a hang, a
// crash or a read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/blob/blob_file.h"
#include "engine/core/data_engine.h"
#include "engine/files/table_context.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gavrix;
  if (size < 9) return 0;
  std::int32_t first, stamp;
  std::memcpy(&first, data, 4);
  std::memcpy(&stamp, data + 4, 4);
  const std::int32_t block_size = 64 << (data[8] % 4);  // 64..512
  data += 9;
  size -= 9;

  static const std::string kName = "fuzz.blb";
  TSimpleTableContext table;
  {
    TEngineFile raw(kName, true);
    raw.CreateFile();
    if (size > 0) raw.WriteAt(0, data, std::int64_t(size));
  }
  try {
    TBlobFile file(kName, true, table, "fuzz", block_size);
    file.OpenBlobFile();
    std::vector<std::uint8_t> value;
    if (ReadBlobChain(file, first, stamp, value) == TChainRead::Ok && !value.empty()) (void)value.back();
  } catch (const EGavrixEngineError&) {
  }
  FileRegistry().DeleteSharedFile(kName, true);
  return 0;
}
