// Sample source tables of our own making, for the README's first run and for
// benchmarks: written byte by byte from the formats the source layer reads,
// so no file from elsewhere is needed.
//
//   customers.dbf + .dbt  dBASE III with a memo field (Windows-1252 text)
//   orders.db             Paradox 7, keyed on its first field, Windows-1252
//   bench.dbf + .dbt + .mdx  dBASE IV, 12 fields, a memo on one record in
//                         three, a production index with two single-field
//                         tags; written record by record for any size
//   a BCD table           Paradox 7 of # fields with the values given as
//                         decimal text, up to 32 digits (for tests)
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace gavrix::samples {

// Writes the sample tables into dir (created when missing) and returns their
// file names. records scales the tables (customers: records, orders: 3 x).
std::vector<std::filesystem::path> WriteSampleTables(const std::filesystem::path& dir, std::int32_t records = 25);

void WriteCustomersDbf(const std::filesystem::path& dbf, std::int32_t records);
void WriteOrdersDb(const std::filesystem::path& db, std::int32_t records);
// A Paradox 7 table without a key whose fields B1, B2... are # fields with
// the given decimals; rows hold each record's values as decimal text
// ("-12.5", "" for blank) with at most the field's decimals and 32 digits.
void WriteBcdDb(const std::filesystem::path& db, std::span<const std::uint8_t> decimals,
                const std::vector<std::vector<std::string>>& rows);
// The benchmark table (bench.dbf and its .dbt and .mdx beside it): a memo
// on every memo_every-th record, from the first; with memo_length, each
// memo is its text repeated to that many bytes.
void WriteBenchDbf(const std::filesystem::path& dbf, std::int32_t records, std::size_t memo_length = 0,
                   std::int32_t memo_every = 3);

}  // namespace gavrix::samples
