// Feeds arbitrary bytes to the reply decoder and the item readers, as a
// hostile or broken peer would send them.
#include <cstddef>
#include <cstdint>

#include "engine/core/cipher.h"
#include "engine/core/data_engine.h"
#include "remote/wire_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gavrix;
  static TCipherContextHolder cipher(Engine().CryptoInit(Md5("fuzz")));
  if (size < 1) return 0;
  bool encrypted = data[0] & 1;
  ++data;
  --size;
  remote::TWireMessage msg;
  auto dest = msg.Receive(size < remote::kHeaderSize ? remote::kHeaderSize : size);
  std::copy(data, data + size, dest.begin());
  try {
    msg.Decode(encrypted ? cipher.Data() : nullptr, 1 << 20);
    while (!msg.AtEnd()) {
      auto item = msg.ReadBytes();
      if (item.size() == 4) (void)item[3];
    }
    remote::RaiseReplyError(msg, "fuzz", 44400);
  } catch (const EGavrixEngineError&) {
  }
  return 0;
}
