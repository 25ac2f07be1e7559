// Fidelity of the whole transfer on real tables: every table of the shared
// collection of Paradox and dBASE/FoxPro files written by real programs is
// transferred into a temporary directory, each set in one run that goes on
// after a failed table and keeps the records of data that breaks its own
// unique index (one run per set and reference code page, the source
// session's code page being the one a table without one is read in); each
// result must pass the
// engine's verifier and its dump (the CSV of `gavrix dump`) must equal the
// reference dump an independent reader made of the source (*.oracle.csv),
// once both are normalised by the rules of TNormaliser below. The tables
// the engine must refuse are listed with the message each stops with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/core/local_tables.h"
#include "app/core/structure_mapping.h"
#include "app/core/table_dump.h"
#include "app/core/transfer_run.h"
#include "components/definition_list.h"
#include "engine/core/md5.h"
#include "engine/table/table_verifier.h"
#include "tests/app/core/scripted_front_end.h"
#include "tests/support/csv.h"
#include "tests/support/hex.h"
#include "tests/support/shared_data.h"
#include "tests/support/temp_dir.h"

namespace gavrix::app {
namespace {

namespace fs = std::filesystem;

using test::SourcesDir;

// Tables the engine must refuse, with the message the run stops with
// ({dir} is the source directory). Each is a property of the file, not of
// the transfer:
const std::map<std::string, std::string> kRefusals = {
    // dBASE II has another header layout; the BDE never opened it either.
    {"dbf-infused-fixtures/dbase_02.dbf", "Table '{dir}/dbase_02.dbf': dBASE II tables are not supported"},
    // Two fields named Point_ID: a destination table cannot hold both.
    {"dbf-infused-fixtures/dbase_03.dbf", "Table dbase_03.dbf: A component named Point_ID already exists"},
    // A table without fields.
    {"dbf-infused-fixtures/polygon.dbf",
     "Gavrix Engine Error # 9492 Maximum or minimum limits on number of fields exceeded in the table 'polygon'"},
};

// Expression-index lines the mapping must write, word for word; no other
// table may log one.
const std::map<std::string, std::string> kExpressionLines = {
    // The key names the long field name paymentmethodid of a database
    // container that is not shipped with the table.
    {"dbf-javadbf-misc/payments.dbf", "Expression index PAYMENTMET in source table payments.dbf not transferred..."},
};

// Unique indexes the data breaks, with the warning the transfer must write
// for each; no other table may log one. The table is copied whole.
const std::map<std::string, std::string> kDuplicateKeyLines = {
    // Its candidate index COD (unique among undeleted records) is violated
    // by the data itself: four undeleted records hold "a".
    {"dbf-php-xbase/issue115.dbf",
     "Warning: Unique index COD of table issue115.dbf: the source data holds duplicate keys (first: \"a\"); the "
     "index is created non-unique and every record is kept..."},
};

// Tables whose reference dump is not a statement about the file's data.
const std::set<std::string> kNoReferenceRows = {
    // The two records carry the deletion flag 0x00 instead of a blank; the
    // dumping readers drop them, dBASE (and we) deliver every record not
    // marked '*'. The record count is checked instead.
    "dbf-infused-fixtures/mazovia.dbf",
};

// Values that differ through a fault not fixed yet, reported to be fixed:
// (table, field) -> the fault. The test expects them to differ still, so
// that a fix shows up here.
const std::map<std::pair<std::string, std::string>, std::string> kKnownFaults = {
};

// Values the reference reads against the format's rule, left out of the
// comparison: (table, field) -> why.
const std::map<std::pair<std::string, std::string>, std::string> kReferenceMisreads = {
};

struct TOracleField {
  std::string Name, Type;  // Type: the format's own letter
  int Size = 0, Decimals = 0;
};

// The normaliser: what the engine legitimately changes, applied to both
// sides before they are compared. Every rule says why it is not a fault.
class TNormaliser {
 public:
  TNormaliser(const platform::TCodePage& page, bool paradox) : page_(page), paradox_(paradox) {}

  // The destination field name of a source field: the mapping renames a
  // name that does not begin with a letter (A + name), cuts it to 60
  // characters and steps aside for RecordID/RecordHash (_ + name), logging
  // the first two.
  std::string FieldName(const std::string& utf8) const {
    std::string name = TextFromUtf8(utf8, page_);
    if (!name.empty() && !IsNameStartChar(name[0])) name = "A" + name;
    if (name.size() > 60) name.resize(60);
    if (SameName(name, "RecordID") || SameName(name, "RecordHash")) name = "_" + name;
    return TextToUtf8(name, page_);
  }

  // `ours` is the dump's text ("" for NULL); `theirs` the reference text
  // and whether the reference marks it NULL. Empty optional: equal.
  std::optional<std::string> Compare(const TOracleField& f, const std::string& ours, const std::string& theirs,
                                     bool their_null) const {
    const std::string a = Ours(f, ours), b = their_null ? std::string() : Theirs(f, theirs);
    if (a == b) return std::nullopt;
    if (IsNumber(f) && !a.empty() && !b.empty() && SameNumber(f, a, b)) return std::nullopt;
    return "ours \"" + a + "\" (dump \"" + ours + "\"), reference \"" + b + "\"" + (their_null ? " (NULL)" : "");
  }

 private:
  // The type letters of each format (they differ: T is a time in Paradox,
  // a timestamp in FoxPro; B a BLOB in Paradox and dBASE 7, a double in
  // Visual FoxPro, whose field is 8 bytes against dBASE's 10-byte reference).
  bool Is(const TOracleField& f, std::string_view paradox_types, std::string_view dbase_types) const {
    return !f.Type.empty() && (paradox_ ? paradox_types : dbase_types).find(f.Type[0]) != std::string_view::npos;
  }
  bool IsText(const TOracleField& f) const { return Is(f, "A", "CV"); }
  bool IsMemo(const TOracleField& f) const { return Is(f, "MF", "M"); }
  bool IsBlob(const TOracleField& f) const { return Is(f, "GOB", "GWP") || (Is(f, "", "B") && f.Size == 10); }
  bool IsNumber(const TOracleField& f) const { return Is(f, "N$#SI+", "NFOYI+") || (Is(f, "", "B") && f.Size != 10); }
  bool IsTime(const TOracleField& f) const { return Is(f, "T", ""); }
  bool IsTimestamp(const TOracleField& f) const { return Is(f, "@", "@T"); }

  std::string Ours(const TOracleField& f, const std::string& s) const {
    if (IsMemo(f) || IsBlob(f)) {
      if (s.empty()) return s;
      // The reference gives stored bytes as length and digest. The dump
      // writes a memo as text of the table's code page (byte for byte, see
      // table_dump.h) and other BLOBs as hex: both turn back into bytes.
      const std::string bytes = IsMemo(f) ? TextFromUtf8(s, page_) : FromHex(s);
      return Digest(bytes);
    }
    // Times and timestamps: the dump always writes milliseconds; the
    // reference only when they are not zero, and a T between date and time.
    if (IsTime(f) || IsTimestamp(f)) return WithoutZeroMillis(s);
    return s;
  }

  std::string Theirs(const TOracleField& f, std::string s) const {
    if (IsText(f)) {
      // Character fields are blank-padded in the source files; the engine
      // keeps strings without trailing blanks (the padding is not data) and
      // stores an empty string as NULL. Strings over 512 characters are cut
      // by the mapping (with its line).
      while (!s.empty() && s.back() == ' ') s.pop_back();
      std::string bytes = TextFromUtf8(s, page_);
      if (bytes.size() > 512) s = TextToUtf8(bytes.substr(0, 512), page_);
      return s;
    }
    if (Is(f, "", "Q") && int(s.size()) == 2 * f.Size && f.Size > 0) {
      // Visual FoxPro varbinary: the reference shows the stored bytes; a
      // value shorter than the field keeps its length in the last byte. The
      // engine's varbytes field holds size - 2 bytes of value.
      const int n = std::stoi(s.substr(s.size() - 2), nullptr, 16);
      if (n < f.Size) s.resize(std::size_t(2 * n));
      if (int(s.size()) > 2 * (f.Size - 2)) s.resize(std::size_t(2 * (f.Size - 2)));
      return s;
    }
    // An empty memo or BLOB and no value read the same in the engine.
    if ((IsMemo(f) || IsBlob(f)) && s.rfind("len:0;", 0) == 0) return {};
    if (IsTimestamp(f)) {
      std::replace(s.begin(), s.end(), 'T', ' ');
      // Microseconds of the reference: the engine keeps milliseconds.
      if (auto dot = s.find('.'); dot != std::string::npos && s.size() > dot + 4) s.resize(dot + 4);
      return WithoutZeroMillis(s);
    }
    return s;
  }

  // Numbers compare by value: the dump writes the shortest text that reads
  // back to the same double, the reference a fixed number of decimals.
  // BCD keeps at most 4 decimals (the mapping cuts the scale, with its
  // line): the values agree to the last decimal kept.
  bool SameNumber(const TOracleField& f, const std::string& a, const std::string& b) const {
    char* end_a = nullptr;
    char* end_b = nullptr;
    const double x = std::strtod(a.c_str(), &end_a), y = std::strtod(b.c_str(), &end_b);
    if (*end_a != 0 || *end_b != 0) return false;
    if (f.Type == "#") return std::fabs(x - y) <= 0.5 * std::pow(10.0, -std::min(f.Decimals, 4)) + 1e-12;
    if (x == y) return true;
    // dBASE numbers are decimal text in the file; the reference prints them
    // with the field's decimals, the engine keeps the nearest double.
    if (Is(f, "", "NF")) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.*f", f.Decimals, x);
      return buffer == b;
    }
    return false;
  }

  static std::string WithoutZeroMillis(std::string s) {
    if (s.size() > 4 && s.ends_with(".000")) s.resize(s.size() - 4);
    return s;
  }
  static std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  }
  static std::string Digest(const std::string& bytes) {
    const auto md5 = Md5(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return "len:" + std::to_string(bytes.size()) + ";md5:" + test::Hex(md5);
  }

  const platform::TCodePage& page_;
  bool paradox_;
};

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The status lines the mapping must write for names and sizes the
// destination cannot hold, word for word (table T, field F).
std::vector<std::string> ExpectedAdjustmentLines(const std::vector<TOracleField>& fields, const std::string& table,
                                                 const platform::TCodePage& page, bool paradox) {
  std::vector<std::string> lines;
  for (const TOracleField& f : fields) {
    std::string name = TextFromUtf8(f.Name, page);
    const std::string original = f.Name;
    if (!name.empty() && !IsNameStartChar(name[0])) {
      lines.push_back("Field name " + original + " in table " + table +
                      " does not begin with an alpha character, renamed to A" + original + "...");
      name = "A" + name;
    }
    if (name.size() > 60)
      lines.push_back("Field name " + TextToUtf8(name, page) + " in table " + table +
                      " exceeds maximum field name length of 60, truncated...");
    const bool string_like = f.Type == "A" || f.Type == "C" || (f.Type == "Y" && paradox);
    if (string_like && f.Size > 512)
      lines.push_back("Field length of " + original + " in table " + table +
                      " exceeds maximum field length of 512, truncated...");
    if (f.Type == "#" && f.Decimals > 4)
      lines.push_back("Field decimals of " + original + " in source table " + table +
                      " exceeds maximum number of BCD decimals (4), truncated...");
  }
  return lines;
}

// Source tables of the collection: (set/table, code page of the reference).
std::vector<std::string> SourceTables() {
  std::vector<std::string> tables;
  for (const auto& set : fs::directory_iterator(SourcesDir())) {
    if (!set.is_directory()) continue;
    for (const auto& f : fs::directory_iterator(set.path())) {
      std::string ext = f.path().extension().string();
      for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (ext == ".db" || ext == ".dbf")
        tables.push_back(set.path().filename().string() + "/" + f.path().filename().string());
    }
  }
  std::sort(tables.begin(), tables.end());
  return tables;
}

std::string Substitute(std::string text, const std::string& dir) {
  if (auto at = text.find("{dir}"); at != std::string::npos) text.replace(at, 5, dir);
  return text;
}

// One source table of the collection and the reference's reading of it.
struct TSourceCase {
  std::string key, set, item;
  fs::path path;
  nlohmann::json oracle;
  bool has_reference = false;
  // Its code page decides how the engine's bytes read as text (the transfer
  // passes them unchanged).
  const platform::TCodePage* page = nullptr;
};

// The set's tables as cases, each with the code page its reference was
// decoded with (Windows 1252 where there is none).
std::vector<TSourceCase> SourceCases(const std::vector<std::string>& tables) {
  std::vector<TSourceCase> cases;
  for (const std::string& key : tables) {
    TSourceCase c;
    c.key = key;
    c.path = SourcesDir() / key;
    c.set = c.path.parent_path().filename().string();
    c.item = c.path.filename().string();
    c.has_reference = fs::exists(c.path.string() + ".oracle.json");
    c.page = platform::TCodePage::FindWindows(1252);
    if (c.has_reference) {
      c.oracle = nlohmann::json::parse(ReadText(c.path.string() + ".oracle.json"));
      std::string codec = c.oracle.value("decoded_with", "cp1252");
      if (codec == "hp_roman8") codec = "1051";
      if (codec.rfind("cp", 0) == 0) codec = codec.substr(2);
      c.page = platform::TCodePage::Find(codec);
      EXPECT_NE(c.page, nullptr) << codec;
      if (!c.page) continue;
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

struct TFidelityCounts {
  std::size_t values = 0, adjustment_lines = 0;
};

// One transferred table's dump (ours) against its reference: the field
// names, the status lines its adjustments call for, and every value.
void CompareWithReference(const TSourceCase& c, const std::vector<std::vector<std::string>>& ours,
                          const TStatusLog& log, TFidelityCounts& counts) {
  const std::string& key = c.key;
  const std::string& item = c.item;
  const std::string stem = c.path.string();
  const nlohmann::json& oracle = c.oracle;
  const platform::TCodePage* page = c.page;
  // The reference's fields, without Visual FoxPro's hidden _NullFlags.
  const bool paradox = oracle.value("format", "") == "paradox";
  std::vector<TOracleField> fields;
  std::vector<std::size_t> columns;  // column of each field in the reference CSV
  for (std::size_t i = 0; i < oracle["fields"].size(); ++i) {
    const auto& f = oracle["fields"][i];
    if (f["type"] == "0") continue;
    fields.push_back({f["name"], f["type"], f.value("size", 0), f.value("decimals", 0)});
    columns.push_back(i);
  }
  const TNormaliser normaliser(*page, paradox);

  // Status lines for names and sizes the destination cannot hold.
  for (const std::string& want : ExpectedAdjustmentLines(fields, item, *page, paradox)) {
    bool found = false;
    for (const std::string& line : log.Lines()) found = found || TextToUtf8(line, *page) == want;
    EXPECT_TRUE(found) << "missing status line: " << want;
    ++counts.adjustment_lines;
  }

  ASSERT_FALSE(ours.empty());
  ASSERT_EQ(ours[0].size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(ours[0][i], normaliser.FieldName(fields[i].Name));
  if (kNoReferenceRows.count(key)) {
    EXPECT_EQ(ours.size() - 1, 2u);
    return;
  }
  const auto theirs = test::ParseCsv(ReadText(stem + ".oracle.csv"));
  ASSERT_EQ(ours.size(), theirs.size()) << "records";
  int mismatches = 0;
  for (std::size_t row = 1; row < theirs.size(); ++row) {
    ASSERT_EQ(ours[row].size(), fields.size()) << "row " << row;
    std::set<std::string> nulls;
    std::stringstream list(theirs[row].back());
    for (std::string n; std::getline(list, n, ';');) nulls.insert(n);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string& want = theirs[row][columns[i]];
      // The reference could not decode the value ("#bcd:", "#days:").
      if (want.rfind('#', 0) == 0) continue;
      if (kReferenceMisreads.count({key, fields[i].Name})) continue;
      ++counts.values;
      auto diff = normaliser.Compare(fields[i], ours[row][i], want, nulls.count(std::to_string(columns[i])) == 1);
      if (kKnownFaults.count({key, fields[i].Name})) {
        EXPECT_TRUE(diff) << fields[i].Name << " is right now: take it off the known faults";
        continue;
      }
      if (diff && ++mismatches <= 5) ADD_FAILURE() << "row " << row << " field " << fields[i].Name << ": " << *diff;
    }
  }
}

// The lines one run logged: expression-index and duplicate-key lines
// exactly the expected ones (noted in the seen sets), and one line for each
// password-protected table and none for another.
void CheckRunLines(const TStatusLog& log, const std::vector<TSourceCase>& cases, const std::vector<std::size_t>& members,
                   const std::string& set, std::set<std::string>& expression_lines_seen,
                   std::set<std::string>& duplicate_lines_seen) {
  // Expression-index and duplicate-key lines: exactly the expected ones.
  for (const std::string& line : log.Lines()) {
    auto expect_line = [&](const std::map<std::string, std::string>& expected, std::set<std::string>& seen) {
      bool found = false;
      for (std::size_t i : members)
        if (auto it = expected.find(cases[i].key); it != expected.end() && it->second == line) {
          seen.insert(cases[i].key);
          found = true;
        }
      EXPECT_TRUE(found) << "unexpected line: " << line;
    };
    if (line.rfind("Expression index ", 0) == 0) expect_line(kExpressionLines, expression_lines_seen);
    if (line.rfind("Warning: Unique index ", 0) == 0) expect_line(kDuplicateKeyLines, duplicate_lines_seen);
  }

  // Each password-protected table says so in one line; no other table does.
  const auto protected_lines = std::count_if(log.Lines().begin(), log.Lines().end(), [](const std::string& line) {
    return line.rfind("Warning: ", 0) == 0 && line.find("password-protected; it is read") != std::string::npos;
  });
  EXPECT_EQ(static_cast<std::size_t>(protected_lines), set == "px-paradoxdriver-encrypt" ? members.size() : 0u);
}

// Run with the copy on one thread and on two: both must give the reference.
class Fidelity : public ::testing::TestWithParam<int> {};

TEST_P(Fidelity, EveryRealTableTransfersVerifiesAndDumpsAsTheReference) {
  REQUIRE_SHARED_SOURCES();
  const std::vector<std::string> tables = SourceTables();
  ASSERT_GE(tables.size(), 90u);
  test::TTempDir dest;
  std::size_t transferred = 0, refused = 0;
  TFidelityCounts counts;
  std::set<std::string> refusals_seen, expression_lines_seen, duplicate_lines_seen;

  // The runs: one per set and reference code page.
  const std::vector<TSourceCase> cases = SourceCases(tables);
  std::map<std::pair<std::string, std::uint32_t>, std::vector<std::size_t>> runs;
  for (std::size_t i = 0; i < cases.size(); ++i) runs[{cases[i].set, cases[i].page->Number()}].push_back(i);

  for (const auto& [run_key, members] : runs) {
    const std::string& set = run_key.first;
    const platform::TCodePage* page = cases[members[0]].page;
    const std::string dest_dir = (dest.Path() / set).string();
    fs::create_directories(dest_dir);

    TScriptedFrontEnd ui;
    TStatusLog log;
    bde::TSourceSession session;
    // Tables whose header names no code page are read as the reference read them.
    if (page->Number() != 0) session.SetSourceCodePage(std::to_string(page->Number()));
    bde::TSourceTable source(session);
    TGavrixTable table("DestTable");
    TTransferRun run(ui, log, source, table);
    TTransferOptions options;
    options.SourceDirectory = (SourcesDir() / set).string();
    options.DestDirectory = dest_dir;
    options.KeepGoing = true;
    // Only where a table breaks its own unique index: keeping duplicates
    // copies on one thread (the first duplicate is named from the record
    // being posted), and every other set should meet the threaded copy.
    options.KeepDuplicateKeys = std::any_of(members.begin(), members.end(),
                                            [&](std::size_t i) { return kDuplicateKeyLines.count(cases[i].key) != 0; });
    for (std::size_t i : members) options.Tables.push_back(cases[i].item);
    options.Threads = GetParam();
    const bool ok = run.Run(options);
    EXPECT_EQ(ui.busy_depth, 0);

    // Each failed table's message, in the order the run showed them.
    std::map<std::string, std::string> errors;
    std::size_t failed = 0;
    for (const TTableOutcome& outcome : run.Outcomes())
      if (!outcome.Error.empty()) {
        ASSERT_LT(failed, ui.errors.size());
        errors[outcome.Item] = ui.errors[failed++];
      }
    EXPECT_EQ(failed, ui.errors.size());
    EXPECT_EQ(ok, failed == 0);

    CheckRunLines(log, cases, members, set, expression_lines_seen, duplicate_lines_seen);

    for (std::size_t case_index : members) {
      const TSourceCase& c = cases[case_index];
      const std::string& key = c.key;
      SCOPED_TRACE(key);
      const std::string& item = c.item;
      const std::string dest_table = RemoveFileExt(item);
      const auto error = errors.find(item);

      if (auto refusal = kRefusals.find(key); refusal != kRefusals.end()) {
        ++refused;
        refusals_seen.insert(key);
        ASSERT_NE(error, errors.end());
        EXPECT_EQ(error->second, Substitute(refusal->second, options.SourceDirectory));
        // A table refused before its records leaves nothing.
        TLocalTables local(dest_dir, "");
        EXPECT_FALSE(local.Directory().TableExists(dest_table));
        continue;
      }

      ASSERT_TRUE(error == errors.end()) << error->second;
      ++transferred;
      TLocalTables local(dest_dir, "");
      EXPECT_EQ(VerifyTable(local.Directory(), dest_table), std::vector<std::string>{});
      auto cursor = local.Open(dest_table);
      cursor->SetIndex(TDataCursor::kNaturalOrder);
      std::ostringstream dump;
      WriteCsv(*cursor, dump, *page);
      const auto ours = test::ParseCsv(dump.str());
      if (c.has_reference) CompareWithReference(c, ours, log, counts);
    }
  }
  EXPECT_EQ(refusals_seen.size(), kRefusals.size());
  EXPECT_EQ(expression_lines_seen.size(), kExpressionLines.size());
  EXPECT_EQ(duplicate_lines_seen.size(), kDuplicateKeyLines.size());
  EXPECT_GE(transferred, 80u);
  EXPECT_GT(counts.values, 100000u);
  EXPECT_GE(counts.adjustment_lines, 2u);  // BCD decimals cut in bcd.db and TypSammlung.DB
  std::cout << transferred << " tables transferred, " << refused << " refused as expected, " << counts.values
            << " values compared, " << counts.adjustment_lines << " adjustment lines found\n";
}

INSTANTIATE_TEST_SUITE_P(Threads, Fidelity, ::testing::Values(1, 2));

}  // namespace
}  // namespace gavrix::app
