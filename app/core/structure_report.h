// A table's structure as the gavrix tool shows it, for source tables and
// Gavrix tables alike: aligned text for a person, or one JSON object
//   {"table", "version", "locale", "encrypted",
//    "fields": [{"name", "type", "size", "scale", "required", "min", "max", "default", ...}],
//    "indexes": [{"name", "fields": [..], "descending": [..], "expression",
//                 "primary", "unique", "nocase", ...}]}
// `type` is the TFieldType name without its prefix; min/max/default and
// expression are texts or null. Extra keys (what a Gavrix descriptor holds
// beyond these) follow the standard ones in each object.
// All texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bde/source_table.h"
#include "components/field_types.h"
#include "engine/table/data_file.h"

namespace gavrix::app {

struct TReportField {
  std::string Name;
  TFieldType Type = ftUnknown;
  std::int32_t Size = 0;
  std::int32_t Scale = 0;
  bool Required = false;
  std::optional<std::string> Min, Max, Default;
  std::vector<std::pair<std::string, std::string>> Extra;  // key, JSON value
};

struct TReportIndex {
  std::string Name;
  std::vector<std::string> Fields;
  std::vector<std::string> Descending;
  std::optional<std::string> Expression;
  bool Primary = false, Unique = false, NoCase = false;
  std::vector<std::pair<std::string, std::string>> Extra;
};

struct TStructureReport {
  std::string Table;
  std::string Version;
  std::string Locale;
  bool Encrypted = false;
  std::vector<TReportField> Fields;
  std::vector<TReportIndex> Indexes;
};

// The structure of an open source table (texts converted to UTF-8).
TStructureReport SourceStructure(bde::TSourceTable& table);

// The structure of the Gavrix table `table` in the local directory `dir`
// (password: for an encrypted table), read from its data and index files.
// Beyond the standard keys, each field carries "charcase", "compression"
// (BLOB fields) and "textindex", each index "compression".
TStructureReport GavrixStructure(const std::string& dir, const std::string& table, const std::string& password);
// One field descriptor of a Gavrix table as the report shows it; the type is
// the one the table component gives the field when it opens the table.
TReportField GavrixReportField(const TFieldDescriptor& field, bool in_text_index);

std::string ToJson(const TStructureReport& report);
std::string ToText(const TStructureReport& report);

// JSON string literal of UTF-8 text (quotes included).
std::string JsonString(std::string_view utf8);

}  // namespace gavrix::app
