/*
 * FlushTable calls FlushFile once for each open file, BLOB then data then index, and again for the
 * BLOB file when it has deferred changes. The header-written results it collects decide whether
 * the data header must be forced at the end.
 */
#include "engine/table/table_flush.h"

namespace gavrix {
namespace {

// Writes one file's cache, header and descriptors; answers whether the
// header was written.
bool FlushFile(TTableContext& table, TBufferedFile& file, bool force_header, const TFlushOptions& options) {
  const bool written = file.WriteDirtyBuffers();
  // Writing any dirty buffer forces the header just as an explicit force does.
  const bool header_written = file.WriteHeader(force_header || written);
  const bool descriptors_written = file.WriteDescriptors();
  // The OS flush runs only when at least one of the three writes did something, so an idle file
  // costs no flush.
  if ((written || header_written || descriptors_written) && (options.ForceOSFlush || table.ForceBufferFlush()))
    file.TEngineFile::Flush();  // the OS flush (a page file's Flush writes its cache)
  if (options.Trim) file.TrimBuffers();
  return header_written;
}

}  // namespace

void FlushTable(TTableContext& table, TBufferedFile& data, TBufferedFile* index, TBufferedFile* blob,
                const TFlushOptions& options) {
  if (table.ReadOnly()) return;
  if (table.InTransaction()) {
    if (options.ForceDataHeader && data.IsOpen()) data.MarkHeaderChanged();
    if (options.ForceIndexHeader && index && index->IsOpen()) index->MarkHeaderChanged();
    if (options.ForceBlobHeader && blob && blob->IsOpen()) blob->MarkHeaderChanged();
    return;
  }
  bool data_header = false, other_header = false;
  if (blob && blob->IsOpen()) other_header |= FlushFile(table, *blob, options.ForceBlobHeader, options);
  if (data.IsOpen()) data_header = FlushFile(table, data, options.ForceDataHeader, options);
  if (index && index->IsOpen()) other_header |= FlushFile(table, *index, options.ForceIndexHeader, options);
  // This pass forces the BLOB header whenever ApplyDeferredChanges reports changes.
  if (blob && blob->IsOpen() && blob->ApplyDeferredChanges()) other_header |= FlushFile(table, *blob, true, options);
  // Suppose only index pages changed: other_header is true and data_header false, so the data
  // header is forced here. The OS flush follows only if that write reports success.
  if (data.IsOpen() && !data_header && other_header && data.WriteHeader(true) &&
      (options.ForceOSFlush || table.ForceBufferFlush()))
    data.TEngineFile::Flush();
}

}  // namespace gavrix
