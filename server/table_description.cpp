/*
 * Writes the open table's description into a message, item by item in the order TTableDescription
 * reads them.
 */
#include "server/table_description.h"

#include <array>

#include "engine/table/data_directory.h"
#include "remote/table_messages.h"

namespace gavrix::remote {

void WriteTableDescription(TWireMessage& msg, const TDataTable& table, bool read_only_a, std::string_view password,
                           std::int64_t peer_version) {
  msg.WriteValue(std::uint8_t(read_only_a));
  msg.WriteValue(std::uint8_t(table.Directory().ReadOnly()));
  WriteImage(msg, table.Data().Header());
  // Only peers at kVersionTablePassword or later get the password item.
  if (peer_version >= kVersionTablePassword) msg.WriteString(password);
  for (const TFieldDescriptor& f : table.Data().Fields()) WriteImage(msg, f);
  const TIndexFile& index = table.Index();
  std::array<std::uint8_t, kIndexHeaderSize> header{};
  index.Header().Store(header);
  msg.WriteItem(header);
  // The primary and every secondary index: with two secondaries k runs 0 to 2; the text index slot
  // follows.
  for (std::size_t k = 0; k <= index.SecondaryCount(); ++k) WriteIndexDescriptor(msg, index.GetDescriptor(k));
  WriteIndexDescriptor(msg, index.GetDescriptor(kTextIndexSlot));
  std::array<std::uint8_t, kBlobHeaderSize> blob{};
  // A table without a BLOB file sends the zeroed header.
  if (const TBlobFile* file = table.Blobs()) file->Header().Encode(blob.data());
  msg.WriteItem(blob);
}

}  // namespace gavrix::remote
