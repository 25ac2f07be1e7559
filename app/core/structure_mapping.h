// Structure mapping: turns the structure of one open source table into the
// field and index definitions of a destination table, adjusting what the
// engine cannot hold and logging one status line per adjustment.
//
// Six steps, in this order (later steps read what earlier ones produced):
//   1. refresh the source definitions;
//   2. drop a field "_DBASELOCK" of unknown type (dBASE's lock field);
//   3. index definitions (expression indexes converted or refused, names
//      adjusted);
//   4. field definitions (sizes adjusted, names adjusted);
//   5. validity checks copied into the field definitions;
//   6. index field lists rewritten after field renames.
// Destination field i corresponds to source field i: the record copy relies
// on it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/core/status_log.h"
#include "bde/bde_api.h"
#include "bde/source_table.h"
#include "components/field_defs.h"
#include "components/index_defs.h"

namespace gavrix::app {

inline constexpr std::size_t kMaxNameLength = 60;
inline constexpr std::int32_t kMaxFieldLength = 512;
inline constexpr std::int32_t kMaxBcdDecimals = 4;

// Maps `source` (open) into the definitions. table_name is the source table
// name as the run set it; every status line quotes it. Definitions that the
// lists refuse raise their error; the mapping stops there.
void MapStructure(bde::TSourceTable& source, const std::string& table_name, TGavrixFieldDefs& field_defs,
                  TGavrixIndexDefs& index_defs, TStatusLog& log);

// True for A-Z, a-z, '_' and bytes 128..254.
bool IsNameStartChar(char c) noexcept;
// False when the expression holds "(", ")" or "-".
bool CanConvertExpression(std::string_view expression) noexcept;
// "Last + First" -> "Last;First": pieces at "+", trimmed, joined by ";";
// empty pieces before the first non-empty one vanish, later ones stay.
std::string ConvertExpression(std::string_view expression);
// The destination size of a field; logs the truncation lines.
std::int32_t ConvertFieldSize(TFieldType type, std::int32_t size, std::string_view field_name,
                              std::string_view table_name, TStatusLog& log);
void ValidateIndexName(TGavrixIndexDef& def, std::string_view table_name, TStatusLog& log);
void ValidateFieldName(TGavrixFieldDef& def, std::string_view table_name, TStatusLog& log);
// The text of one minimum, maximum or default value of a check (native
// value in `value`, `indicator` its has-value word) for a field of `type`;
// empty for types that carry no such text.
std::string CheckValueText(TFieldType type, std::uint16_t indicator,
                           const std::array<std::uint8_t, bde::DBIMAXSCFLDLEN>& value);
// Copies one source validity check into a destination field definition.
void CopyValidityCheck(TGavrixFieldDef& def, const bde::VCHKDesc& check);

// Everything from the last "." on, when that "." lies after the last path
// separator ("\" or "/"); otherwise the name unchanged.
std::string RemoveFileExt(std::string_view name);
// The platform's path separator ('/' here).
inline constexpr char kPathDelimiter = char(std::filesystem::path::preferred_separator);
// Trims blanks; a non-empty result not ending in kPathDelimiter gets one.
// Empty stays empty.
std::string AddPathDelimiter(std::string_view path);

// "1999-03-07" (year at least 4 digits).
std::string DateText(int year, int month, int day);
// "08:05", "08:05:09", "08:05:09.500" (milliseconds only with seconds).
std::string TimeText(int hour, int minute, int seconds, int msecs);
// General format, up to 15 significant digits, "." as separator.
std::string FloatText(double value);

}  // namespace gavrix::app
