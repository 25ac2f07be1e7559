// The table-level flush: writes what a table's three files hold in memory.
//
// Steps (the table object calls this as its FlushTable):
//   1. A read-only table writes nothing.
//   2. Inside a transaction only the headers asked for are marked changed
//      (their counters advance; nothing is written).
//   3. BLOB file (when the table has one open): dirty blocks, the header
//      (forced or changed); when any of them wrote, an OS flush if asked
//      for or if the session forces buffer flushes; trim if asked. The
//      BLOB file goes first so that a record never reaches the disk before
//      the chain it names.
//   4. Data file: the same with its records, header and descriptors.
//   5. Index file: the same with its pages, header and index descriptors.
//   6. BLOB file again when it holds deferred changes (chains that records
//      named before this flush, freed only now that the records naming
//      their replacements are written): they are applied and written by
//      the rule of step 3.
//   7. When the data header was not written but the index or BLOB header
//      was, the data header is written now (and flushed by the same rule),
//      so every change to any of the three files advances the data file's
//      change counter, which other processes watch.
#pragma once

#include "engine/files/buffered_file.h"

namespace gavrix {

struct TFlushOptions {
  bool Trim = false;
  bool ForceDataHeader = false;
  bool ForceOSFlush = false;
  bool ForceBlobHeader = false;
  bool ForceIndexHeader = false;
};

// index and blob may be null (not open / no BLOB fields).
void FlushTable(TTableContext& table, TBufferedFile& data, TBufferedFile* index, TBufferedFile* blob,
                const TFlushOptions& options);

}  // namespace gavrix
