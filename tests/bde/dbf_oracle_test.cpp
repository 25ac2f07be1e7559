// Every dBASE/FoxPro table of the shared real-file collection, compared with
// the dumps independent readers made of it (*.oracle.json, *.oracle.csv):
// field names, record count and every value, through a small normaliser
// that writes our values the way the dumps do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "bde/source_table.h"
#include "engine/core/md5.h"
#include "platform/code_page.h"
#include "tests/support/csv.h"
#include "tests/support/shared_data.h"

namespace gavrix::bde {
namespace {

namespace fs = std::filesystem;

using test::SourcesDir;

std::string Md5Hex(const std::string& bytes) {
  const auto digest = Md5(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : digest) s += hex[b >> 4], s += hex[b & 15];
  return s;
}

std::string TwoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string DateText(std::int32_t days) {
  std::int32_t y, m, d;
  DecodeDayNumber(days, y, m, d);
  std::string ys = std::to_string(y);
  while (ys.size() < 4) ys = "0" + ys;
  return ys + "-" + TwoDigits(m) + "-" + TwoDigits(d);
}

// Our value in the dump's notation (see the oracle JSON's "csv" notes).
std::string Normalise(const TSourceValue& v, const std::string& type, int decimals, const platform::TCodePage& cp) {
  switch (v.Kind()) {
    case TValueKind::vkNull: return "";
    case TValueKind::vkBoolean: return v.AsBoolean() ? "true" : "false";
    case TValueKind::vkInteger:
      if ((type == "N" || type == "F") && decimals > 0) break;
      return std::to_string(v.AsInteger());
    case TValueKind::vkDateTime: {
      TTimeStamp t = v.AsDateTime();
      if (type == "D") return DateText(t.Days);
      const int s = t.Msecs / 1000;
      std::string text = DateText(t.Days) + "T" + TwoDigits(s / 3600) + ":" + TwoDigits(s / 60 % 60) + ":" + TwoDigits(s % 60);
      if (t.Msecs % 1000) {
        std::string ms = std::to_string(1000 + t.Msecs % 1000).substr(1);
        text += "." + ms + "000";
      }
      return text;
    }
    case TValueKind::vkText:
    case TValueKind::vkBytes:
      if (type == "M" || type == "G" || type == "P" || type == "B" || type == "W")
        return "len:" + std::to_string(v.AsBytes().size()) + ";md5:" + Md5Hex(v.AsBytes());
      if (type == "Q") {
        std::string hex;
        for (unsigned char c : v.AsBytes()) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
        return hex;
      }
      {
        std::string s = cp.ToUtf8(v.AsBytes());
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
      }
    case TValueKind::vkBcd: return "#bcd from a dBASE reader";  // only Paradox reads BCD
    case TValueKind::vkFloat:
      break;
  }
  const double d = v.Kind() == TValueKind::vkInteger ? static_cast<double>(v.AsInteger()) : v.AsFloat();
  char buffer[64];
  if (type == "N" || type == "F") std::snprintf(buffer, sizeof buffer, "%.*f", decimals, d);
  else std::snprintf(buffer, sizeof buffer, "%.17g", d);
  return buffer;
}

bool SameNumber(const std::string& ours, const std::string& theirs) {
  char* end1;
  char* end2;
  const double a = std::strtod(ours.c_str(), &end1), b = std::strtod(theirs.c_str(), &end2);
  return *end1 == 0 && *end2 == 0 && !ours.empty() && !theirs.empty() &&
         std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

std::vector<fs::path> OracleTables() {
  std::vector<fs::path> tables;
  std::error_code ec;
  for (const auto& set : fs::directory_iterator(SourcesDir(), ec)) {
    if (set.path().filename().string().rfind("dbf-", 0) != 0) continue;
    for (const auto& f : fs::directory_iterator(set.path())) {
      const std::string name = f.path().filename().string();
      if (name.size() > 17 && name.ends_with(".dbf.oracle.json") && !name.ends_with(".structure.oracle.json"))
        tables.push_back(f.path().parent_path() / name.substr(0, name.size() - 12));
    }
  }
  std::sort(tables.begin(), tables.end());
  return tables;
}

// The CSV column of each field; names may repeat, so they are taken in order.
std::vector<std::size_t> CsvColumns(const std::vector<std::string>& header, const std::vector<std::string>& names) {
  std::vector<std::size_t> column;
  std::size_t next = 0;
  for (const auto& n : names) {
    while (next < header.size() && header[next] != n) ++next;
    column.push_back(next++);
  }
  return column;
}

// The dump's "__nulls" cell: the column numbers holding NULL, ';'-separated.
std::set<std::string> NullColumns(const std::string& cell) {
  std::set<std::string> nulls;
  std::stringstream ss(cell);
  for (std::string item; std::getline(ss, item, ';');)
    if (!item.empty()) nulls.insert(item);
  return nulls;
}

TEST(DbfOracle, EveryRealTableReadsAsTheIndependentReadersRead) {
  REQUIRE_SHARED_SOURCES();
  const auto tables = OracleTables();
  ASSERT_GE(tables.size(), 40u);
  int compared = 0;
  for (const fs::path& table : tables) {
    SCOPED_TRACE(table.string());
    std::ifstream json_in(table.string() + ".oracle.json");
    const nlohmann::json oracle = nlohmann::json::parse(json_in);
    const auto rows = test::ReadCsvFile(table.string() + ".oracle.csv");
    ASSERT_FALSE(rows.empty());

    TSourceSession session;
    TSourceTable source(session);
    source.SetDatabaseName(table.parent_path().string());
    source.SetTableName(table.filename().string());
    ASSERT_NO_THROW(source.Open());

    // Fields: the dump's list without VFP's hidden _NullFlags.
    std::vector<std::string> types;
    std::vector<int> decimals;
    std::vector<std::string> names;
    for (const auto& f : oracle["fields"]) {
      if (f["type"] == "0") continue;
      names.push_back(f["name"]);
      types.push_back(f["type"]);
      decimals.push_back(f["decimals"]);
    }
    // Character data compared through the code page the dump decoded with.
    const std::string decoded_with = oracle.value("decoded_with", "cp1252");
    const platform::TCodePage* cp = platform::TCodePage::Find(decoded_with.substr(0, 2) == "cp" ? decoded_with.substr(2) : decoded_with);
    ASSERT_NE(cp, nullptr) << decoded_with;

    ASSERT_EQ(source.FieldCount(), static_cast<int>(names.size()));
    // Names are bytes in the table's code page, like its text.
    for (int i = 0; i < source.FieldCount(); ++i) EXPECT_EQ(cp->ToUtf8(source.FieldDefs()[i].Name), names[i]);
    // mazovia.dbf's two records carry the deletion flag 0x00 instead of a
    // blank; the dumping readers drop them, dBASE (and we) deliver every
    // record not marked '*'.
    if (table.filename() == "mazovia.dbf") {
      EXPECT_EQ(source.RecordCount(), 2);
      source.First();
      EXPECT_EQ(source.Fields(0).Value().AsBytes(), "2020-01-04");
      EXPECT_EQ(source.Fields(1).Value().AsBytes(), "English");
      continue;
    }
    EXPECT_EQ(source.RecordCount(), oracle["record_count"].get<int>());

    // Column index in the CSV of each field (names may repeat: take in order).
    const auto& header = rows[0];
    const std::vector<std::size_t> column = CsvColumns(header, names);
    const std::size_t nulls_column = header.size() - 1;
    ASSERT_EQ(header.back(), "__nulls");

    std::size_t row = 1;
    for (source.First(); !source.Eof(); source.Next(), ++row) {
      ASSERT_LT(row, rows.size()) << "more records than the dump";
      const auto& expected = rows[row];
      const std::set<std::string> expected_nulls = NullColumns(expected[nulls_column]);
      for (int i = 0; i < source.FieldCount(); ++i) {
        SCOPED_TRACE("record " + std::to_string(row) + ", field " + names[i]);
        const std::size_t col = column[static_cast<std::size_t>(i)];
        // The dump's own index counts _NullFlags fields too.
        const std::string dump_index = std::to_string(col);
        const TSourceValue& v = source.Fields(i).Value();
        const std::string& want = expected[col];
        if (want.rfind("#", 0) == 0) continue;  // the dumping readers could not decode it
        // A repeated field name: the dump holds the last field's value under
        // the first column of that name.
        if (std::count(names.begin() + i + 1, names.end(), names[i]) > 0) continue;
        // issue115.dbf: the dump takes a field's _NullFlags bit from its
        // position among all fields; Visual FoxPro numbers the nullable (and
        // varying) fields only, as vfp.dbf's flags show, so the dump's NULLs
        // of BI_NUMAR and MASINA are swapped there.
        if (table.filename() == "issue115.dbf" && (names[i] == "BI_NUMAR" || names[i] == "MASINA")) continue;
        EXPECT_EQ(v.IsNull(), expected_nulls.count(dump_index) == 1) << "ours: " << Normalise(v, types[i], decimals[i], *cp);
        if (v.IsNull()) continue;
        const std::string ours = Normalise(v, types[i], decimals[i], *cp);
        // The dump shows a varbinary field's whole stored bytes: ours are
        // their first `length` bytes, the length being the last byte.
        if (types[i] == "Q") {
          EXPECT_EQ(want.substr(0, ours.size()), ours);
          EXPECT_EQ(std::stoi(want.substr(want.size() - 2), nullptr, 16) * 2, static_cast<int>(ours.size()));
          continue;
        }
        if (ours != want && !SameNumber(ours, want)) ADD_FAILURE() << "ours \"" << ours << "\", dump \"" << want << "\"";
        ++compared;
      }
    }
    EXPECT_EQ(row, rows.size()) << "fewer records than the dump";
  }
  EXPECT_GT(compared, 10000);
}

}  // namespace
}  // namespace gavrix::bde
