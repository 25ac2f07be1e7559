#include "cli/commands.h"
#include "components/gavrix_engine.h"
#include "engine/core/data_engine.h"

namespace gavrix::cli {

void UseWholeTableIndexCache() {
  constexpr std::int32_t kSize = 4 * 1024 * 1024;
  // The component engine hands its settings to the engine when it starts;
  // commands that open tables without it (verify) set the engine itself.
  if (!DefaultEngine().Active()) DefaultEngine().SetMaxTableIndexBufferSize(kSize);
  Engine().SetMaxTableIndexBufferSize(kSize);
}

}  // namespace gavrix::cli
