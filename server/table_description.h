// The table description a server sends when a client opens a table: the
// items TTableDescription reads (remote/table_messages.h), written from the
// open table. Only a server has the table at hand, so this half lives here.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/table/data_table.h"
#include "remote/wire_message.h"

namespace gavrix::remote {

// read_only_a is the cursor's read-only state.
void WriteTableDescription(TWireMessage& msg, const TDataTable& table, bool read_only_a, std::string_view password,
                           std::int64_t peer_version);

}  // namespace gavrix::remote
