// Index choice and keys given on the command line, for `dump --from --to`
// and `find`, through the engine cursor seam (a local table and a table on
// a server alike).
//
// A KEY is one CSV row (RFC 4180 quoting, UTF-8) of the values of the
// index's first key fields, in index order: "CA,Los Angeles" for an index
// on State and City. Each value is read in its field's kind by the
// engine's value texts (integers in decimal, dates YYYY-MM-DD, ...).
#include <stdexcept>

#include "app/core/table_dump.h"
#include "cli/commands.h"
#include "engine/table/engine_cursor.h"
#include "platform/code_page.h"

namespace gavrix::cli {
namespace {

std::vector<std::string> ParseCsvRow(std::string_view row) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (quoted) {
      if (c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
        cells.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  if (quoted) throw std::runtime_error("The key '" + std::string(row) + "' has an unterminated quote");
  return cells;
}

std::string IndexLabel(const TIndexDescriptor& index, std::size_t slot) {
  return slot == 0 ? "Primary" : index.IndexName;
}

}  // namespace

void SelectIndex(TEngineCursor& cursor, const std::string& name) {
  const std::vector<TIndexDescriptor> indexes = cursor.Indexes();
  std::string names;
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    const std::string label = IndexLabel(indexes[k], k);
    if (SameNameNoCase(label, name)) return cursor.SetIndex(int(k));
    names += (k ? ", " : "") + label;
  }
  throw std::runtime_error("Index '" + name + "' not found; the indexes of the table '" + cursor.TableName() +
                           "' are " + names);
}

TIndexKey ParseIndexKey(TEngineCursor& cursor, std::string_view csv_row) {
  const std::vector<TIndexDescriptor> indexes = cursor.Indexes();
  const int current = cursor.CurrentIndex();
  if (current < 0) throw std::runtime_error("A key needs an index of the table '" + cursor.TableName() + "'");
  const TIndexDescriptor& index = indexes.at(std::size_t(current));
  const std::vector<std::string> values = ParseCsvRow(csv_row);
  if (values.size() > index.KeyFieldCount())
    throw std::runtime_error("The key '" + std::string(csv_row) + "' has " + std::to_string(values.size()) +
                             " values; the index '" + IndexLabel(index, std::size_t(current)) + "' has " +
                             std::to_string(index.KeyFieldCount()) + " fields");
  TIndexKey key{cursor.NewRecordBuffer(), values.size()};
  const TRecordLayout layout = cursor.Layout();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const TFieldDescriptor* f = layout.FieldByNumber(index.FieldNumbers[i]);
    if (!f)
      throw std::runtime_error("The index '" + IndexLabel(index, std::size_t(current)) +
                               "' has a system field, which a key cannot name");
    const std::string text = app::TextFromUtf8(values[i], platform::AnsiCodePage());
    const TFieldValue value = TextValue(*f, text);
    if (std::holds_alternative<std::monostate>(value) && !text.empty())
      throw std::runtime_error("'" + values[i] + "' is not a value of the field '" + f->Name.Get() + "'");
    cursor.SetField(layout, key.Record, int(f->FieldNumber), value);
  }
  return key;
}

}  // namespace gavrix::cli
