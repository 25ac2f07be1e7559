// The CSV form of a Gavrix table's records, as `gavrix dump` writes it and
// as the fidelity checks compare it (one implementation for both).
//
// RFC 4180, UTF-8, CRLF line ends: a header row of field names, then one
// row per record. NULL is an empty unquoted field, except in a table of one
// field, where a NULL row is written "" (an empty line would be no row to
// most readers; the engine keeps no empty strings, so "" is never a value).
// Dates YYYY-MM-DD, times
// HH:MM:SS.mmm, timestamps YYYY-MM-DD HH:MM:SS.mmm, booleans true/false,
// integers in decimal, floats and money (DoubleText below), BCD with exactly its scale's
// decimals, strings and memos as text, other BLOBs and bytes as lowercase
// hex.
//
// Text is 8-bit in the tables; it is read in the code page given (the ANSI
// code page for `gavrix dump`). A single-byte page reads through its
// round-trip mapping, so that every byte, the page's holes included, has a
// character of its own and the text converts back to the same bytes.
#pragma once

#include <ostream>
#include <string>
#include <span>
#include <string_view>

#include "engine/table/engine_cursor.h"
#include "platform/code_page.h"

namespace gavrix::app {

// 8-bit text of `page` in UTF-8 (single-byte pages byte for byte, see above).
std::string TextToUtf8(std::string_view bytes, const platform::TCodePage& page);
// The inverse of TextToUtf8.
std::string TextFromUtf8(std::string_view utf8, const platform::TCodePage& page);

// A float or money value: whole numbers up to 2^53 as integers ("100000"),
// the rest in the shortest text that reads back to the same double
// ("0.1", "1e+300"); "nan", "inf", "-inf".
std::string DoubleText(double value);
// The CSV text of a field of the cursor's current record: "" for NULL
// (written unquoted), otherwise the value in the dump format, unquoted.
std::string FieldText(TEngineCursor& cursor, const TFieldDescriptor& field, const platform::TCodePage& page);
// RFC 4180 quoting when needed.
std::string CsvQuote(const std::string& text);
// The header row of the cursor's fields.
void WriteCsvHeader(TEngineCursor& cursor, std::ostream& out, const platform::TCodePage& page);
// The row of the cursor's current record (`fields`: its layout's fields).
void WriteCsvRecord(TEngineCursor& cursor, std::span<const TFieldDescriptor> fields, std::ostream& out,
                    const platform::TCodePage& page);
// The header row and every record from the cursor's first in its current
// order.
void WriteCsv(TEngineCursor& cursor, std::ostream& out, const platform::TCodePage& page);

}  // namespace gavrix::app
