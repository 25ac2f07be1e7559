// Validity checks of a Paradox table from its .val file.
//
// Layout (little-endian), as far as this reader needs it:
//
//   offset size type  meaning
//   0x00   1    u8    ?
//   0x01   1    u8    file version (0x09: 4.x, 0x0B: 5.x and later)
//   0x02   1    u8    number of field check entries
//   0x07   2    u16   field count + 1
//   0x09   4    u32   offset of the footer
//   0x35   ...        the check entries, one after another
//
// Check entry: 28 fixed bytes, then the values it points to:
//   +0  u8   field index (0-based, into the footer's field list)
//   +1  u8   picture length, terminating zero included
//   +2  u8   required (non-zero)
//   +3  u8   lookup kind
//   +4  ptr  table lookup      -> 80 bytes: lookup table name, zero-padded
//   +8  ptr  minimum           -> the field's stored value (record encoding)
//   +12 ptr  maximum           -> the field's stored value
//   +16 ptr  (unknown)         -> the field's stored value
//   +20 ptr  default           -> the field's stored value
//   +24 ptr  picture           -> picture text (picture length bytes)
// A pointer is a stale memory address: non-zero means "present", and the
// present values follow the entry in this order.
//
// Footer: u16 field count, u16, u16, u16 field numbers (count), u8 type +
// u8 size per field, the table name (79 bytes), zero-terminated field names.
// Entries name their field by the footer's list, which can be older than
// the table (fk4.val names a field the table no longer has): a check whose
// field the table lacks, or whose type differs, is dropped with a warning.
//
// The real files show required, default, picture and lookup checks; where
// minimum and maximum sit among the pointers +8..+16 is taken from the
// order Paradox's own dialogs list them (minimum, maximum, default).
// Pictures and lookups are read and handed on; the transfer ignores them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bde/bde_api.h"
#include "bde/paradox/paradox_header.h"

namespace gavrix::bde::paradox {

// Reads the checks of `val` for the table of `header`. Raises a corrupt
// error naming the file when it cannot be parsed; a single check that does
// not fit the table is reported through warn and skipped.
std::vector<VCHKDesc> ReadValidityChecks(const std::filesystem::path& val, const TParadoxHeader& header,
                                         const std::function<void(std::string)>& warn);

}  // namespace gavrix::bde::paradox
