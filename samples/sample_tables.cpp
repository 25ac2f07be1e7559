/*
 * Writes the sample tables byte by byte: a dBASE III table with its .dbt memo file, a keyed
 * Paradox 7 data file with a one-level primary index, unkeyed Paradox tables of # fields, and a
 * dBASE IV benchmark table with .dbt and .mdx. Le16 and Le32 patch little-endian integers into
 * zero-filled strings, while PxInt32, PxDouble and PxBcd encode Paradox values in place.
 * PxDataFile lays out a Paradox header and block chain and calls back once per record, so
 * WriteOrdersDb and WriteBcdDb supply only the record bytes. The dBASE writers take the header
 * from TDbfTableBuilder but format records with snprintf, whose widths must add up to the field
 * list.
 */
#include "samples/sample_tables.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <span>
#include <string>

#include "engine/core/date_time.h"
#include "platform/code_page.h"
#include "samples/dbf_table_builder.h"

namespace gavrix::samples {
namespace {

namespace fs = std::filesystem;

// Only the low 16 bits of v are kept; at and at + 1 must lie inside s, which is never grown.
void Le16(std::string& s, std::size_t at, unsigned v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char((v >> 8) & 0xFF);
}
// Low byte first: 0x01020304 becomes 04 03 02 01.
void Le32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + std::size_t(i)] = char(v >> (8 * i));
}
// Paradox values: big-endian with the sign bit inverted.
void PxInt32(char* p, std::int32_t v) {
  // Flipping the sign bit and storing the high byte first makes the bytes compare in numeric
  // order: 1 becomes 80 00 00 01, 0 becomes 80 00 00 00, -1 becomes 7F FF FF FF.
  std::uint32_t u = std::uint32_t(v) ^ 0x80000000u;
  for (int i = 0; i < 4; ++i) p[i] = char(u >> (24 - 8 * i));
}
void PxDouble(char* p, double d) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
  // Negative values get every bit inverted, the others only the sign bit set, so byte order again
  // follows numeric order: 1.0 is stored as BF F0 00 ..., -1.0 as 40 0F FF ....
  bits = (bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull);
  for (int i = 0; i < 8; ++i) p[i] = char(bits >> (56 - 8 * i));
}

// Truncates any existing file. A path that cannot be opened also ends in the throw, since the
// failed open leaves the stream failed and the write does nothing.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Ten entries each, picked modulo 10 below; several hold letters outside ASCII and quote
// characters, which Ansi turns into Windows-1252 bytes.
const char* const kNames[] = {"Ana Martínez", "Björn Ström", "Chloé Dubois", "David O'Neil", "Émile Zola & Co",
                              "Fiona \"Fi\" Grant", "Günther Weiß", "Hana Nováková", "Ivan Petrov", "Józef Nowak"};
const char* const kCities[] = {"Madrid", "Göteborg", "Lyon", "Dublin", "Paris", "Edinburgh", "München", "Brno",
                               "Sofia", "Kraków"};

// The samples' text is written here in UTF-8 and stored in Windows-1252.
std::string Ansi(std::string_view utf8) { return platform::TCodePage::FindWindows(1252)->FromUtf8(utf8); }

}  // namespace

void WriteCustomersDbf(const fs::path& dbf, std::int32_t records) {
  // dBASE III: 32-byte header, 32-byte field descriptors, 0x0D, records with
  // a leading delete flag; memo blocks of 512 bytes in the .dbt, each memo
  // ended by 0x1A 0x1A, the block number right-aligned in the record.
  TDbfTableBuilder table;
  table.Version = 0x83;  // dBASE III with memo
  table.LastUpdate = {126, 12, 12};
  table.LanguageDriver = 0x57;  // ANSI (Windows-1252)
  table.Fields = {{"CUSTNO", 'N', 6, 0},   {"NAME", 'C', 30, 0}, {"CITY", 'C', 20, 0}, {"BALANCE", 'N', 10, 2},
                  {"SINCE", 'D', 8, 0},    {"ACTIVE", 'L', 1, 0}, {"NOTES", 'M', 10, 0}};
  // The header carries the record count, so it is written for all records before any record is
  // formatted.
  std::string out = table.Header(std::uint32_t(records));

  // Block 0 of the .dbt is a 512-byte header whose first four bytes, the next free block, are
  // filled in after the loop; memos start at block 1.
  std::string memo(512, '\0');
  std::uint32_t next_block = 1;
  char buf[256];
  for (std::int32_t r = 0; r < records; ++r) {
    std::string name = Ansi(kNames[r % 10]);
    // Past the first ten records names repeat, so a suffix keeps them apart: record 13 gets
    // kNames[3] followed by " 2".
    if (r >= 10) name += " " + std::to_string(r / 10 + 1);
    // Since 3 and 10 share no factor, any ten consecutive records visit all ten cities.
    std::string city = Ansi(kCities[(r * 3) % 10]);
    std::int32_t y, m, d;
    DecodeDayNumber(EncodeDayNumber(1995, 1, 1) + r * 97, y, m, d);
    std::string notes_field(10, ' ');
    if (r % 3 == 0) {
      std::string text = Ansi("Customer since " + std::to_string(y) + ". Prefers delivery on Mondays; "
                              "invoices by post.\r\nCredit limit reviewed in spring.");
      std::string n = std::to_string(next_block);
      // The block number goes right-aligned into the 10-byte NOTES value: block 1 gives nine
      // spaces and "1"; records without a memo keep ten spaces.
      notes_field.replace(10 - n.size(), n.size(), n);
      std::string block = text + "\x1A\x1A";
      // The text plus its two 0x1A bytes is padded to whole 512-byte blocks; a 102-byte memo
      // becomes 512 bytes, so next_block advances by one.
      block.resize((block.size() + 511) / 512 * 512, '\0');
      memo += block;
      next_block += std::uint32_t(block.size() / 512);
    }
    // The widths 1 + 6 + 30 + 20 + 10 + 8 + 1 give the 76 bytes before NOTES, matching the field
    // list plus the flag; the precision on %s both pads and cuts. BALANCE is 1250.00 plus 17.35
    // per record (record 1 gives "   1267.35"), or -125.50 when r % 7 == 5; ACTIVE is 'F' when r
    // is a multiple of 4.
    std::snprintf(buf, sizeof buf, " %6d%-30.30s%-20.20s%10.2f%04d%02d%02d%c", 1001 + r, name.c_str(), city.c_str(),
                  (r % 7 == 5) ? -125.5 : 1250.0 + r * 17.35, y, m, d, (r % 4) ? 'T' : 'F');
    std::string rec = buf;
    if (r % 11 == 10) rec.replace(1 + 6 + 30 + 20, 10, std::string(10, ' '));  // a blank balance: NULL
    rec += notes_field;
    out += rec;
  }
  out += TDbfTableBuilder::kEndOfFile;
  // Only now is the next free block known; with zero records it stays 1 and the .dbt is the header
  // block alone.
  Le32(memo, 0, next_block);
  WriteFile(dbf, out);
  fs::path dbt = dbf;
  dbt.replace_extension(".dbt");
  WriteFile(dbt, memo);
}

namespace {

struct TPxField {
  const char* name;
  std::uint8_t type, size;  // # : size = decimals, 17 bytes in the record
};

// A # field's size byte holds its decimals, not its width, so its 17 bytes are fixed here; for the
// other types the size is the byte width.
unsigned PxWidth(const TPxField& f) { return f.type == 0x17 ? 17u : f.size; }

// A Paradox 7 data file (Windows-1252, 2 KiB blocks, the first key_fields
// fields keyed): the header, then the records in a chain of full blocks.
// record(i, p) writes record i at p.
template <typename Record>
std::string PxDataFile(const char* table_name, std::span<const TPxField> fields, unsigned key_fields,
                       std::int32_t records, Record record, unsigned& per_block, unsigned& blocks) {
  const unsigned count = unsigned(fields.size());
  unsigned size = 0;
  for (const TPxField& f : fields) size += PxWidth(f);
  const unsigned header_size = 0x800, block_size = 2048;
  // Each block spends 6 bytes on its own header. For orders (4 + 4 + 8 + 8 + 1 + 40 = 65 bytes a
  // record) that gives 2042 / 65 = 31 records a block.
  per_block = (block_size - 6) / size;
  // Rounded up, and at least one block so an empty table still has one: 75 records at 31 a block
  // give 3 blocks.
  blocks = std::max(1u, (unsigned(records) + per_block - 1) / per_block);

  std::string h(header_size, '\0');
  Le16(h, 0x00, size);
  Le16(h, 0x02, header_size);
  h[0x04] = char(key_fields ? 0 : 2);  // keyed data file, or not
  h[0x05] = char(block_size / 1024);
  Le32(h, 0x06, std::uint32_t(records));
  Le16(h, 0x0A, blocks);
  Le16(h, 0x0C, blocks);
  Le16(h, 0x0E, records ? 1 : 0);
  Le16(h, 0x10, records ? blocks : 0);
  Le16(h, 0x21, count);
  Le16(h, 0x23, key_fields);
  h[0x39] = 12;  // 7.x
  Le16(h, 0x6A, 1252);
  std::size_t at = 0x78;
  for (const TPxField& f : fields) h[at++] = char(f.type), h[at++] = char(f.size);
  // Skips 4 bytes plus 4 per field, left zero, to where the table name goes; 261 bytes are set
  // aside for it.
  at += 4 + 4 * count;
  std::memcpy(&h[at], table_name, std::strlen(table_name));
  at += 261;
  // The header is zero-filled, so each name already ends in a NUL; the next name starts after it.
  for (const TPxField& f : fields) {
    std::memcpy(&h[at], f.name, std::strlen(f.name));
    at += std::strlen(f.name) + 1;
  }
  for (unsigned i = 1; i <= count; ++i) Le16(h, at, i), at += 2;
  std::memcpy(&h[at], "ascii", 5);

  std::string out = h;
  std::int32_t written = 0;
  for (unsigned b = 1; b <= blocks; ++b) {
    std::string block(block_size, '\0');
    // The last block takes what is left: 75 records give 31, 31 and 13.
    unsigned n = std::min<unsigned>(per_block, unsigned(records - written));
    // Words 0 and 2 chain the blocks: the next block number (0 on the last) and the previous one
    // (0 on the first).
    Le16(block, 0, b == blocks ? 0 : b + 1);
    Le16(block, 2, b - 1);
    // Offset of the block's last record, (n - 1) * size: 31 orders give 1950; an empty block
    // stores minus the record size in 16 bits, 0xFFBF for 65.
    Le16(block, 4, n ? (n - 1) * size : 0xFFFF & unsigned(-int(size)));
    // The callback gets the running record index across all blocks, not the index within the
    // block.
    for (unsigned i = 0; i < n; ++i, ++written) record(written, &block[6 + i * size]);
    out += block;
  }
  return out;
}

// A # value: byte 0 holds the decimals, bit 6 always and bit 7 for values
// >= 0; then 32 digit nibbles right-aligned on the decimals, every nibble
// inverted (15 - digit) in a negative value.
void PxBcd(char* p, std::string_view text, unsigned decimals) {
  // Worked example: "-12.5" with 2 decimals gives digits "1250", padded to 32 with leading zeros;
  // byte 0 is 0x42 and, with the nibbles inverted, the value bytes are FF ... FF ED AF. "3" with 0
  // decimals gives 0xC0 and a last byte of 03.
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t point = std::min(text.find('.'), text.size());
  std::string digits(text.substr(0, point));
  std::string fraction(point < text.size() ? text.substr(point + 1) : std::string_view());
  // Throws before any byte is written when the text has more fraction digits than the field; fewer
  // are filled with zeros.
  if (fraction.size() > decimals) throw std::invalid_argument("more decimals than the field's: " + std::string(text));
  digits += fraction + std::string(decimals - fraction.size(), '0');
  if (digits.size() > 32) throw std::invalid_argument("more than 32 digits: " + std::string(text));
  digits.insert(0, 32 - digits.size(), '0');
  p[0] = char((negative ? 0x40 : 0xC0) | decimals);
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned nibble = unsigned(digits[i] - '0');
    if (negative) nibble = 15 - nibble;
    // Even positions start a byte with the high nibble and clear the low one; the following odd
    // position fills the low nibble, so the order of i matters.
    p[1 + i / 2] = char(i % 2 ? (p[1 + i / 2] & 0xF0) | nibble : nibble << 4);
  }
}

}  // namespace

void WriteOrdersDb(const fs::path& db, std::int32_t records) {
  // Paradox 7, keyed on the first field; 2 KiB blocks.
  const TPxField fields[] = {{"OrderNo", 0x04, 4},  {"CustNo", 0x04, 4},   {"Amount", 0x05, 8},
                             {"Ordered", 0x15, 8}, {"Shipped", 0x09, 1}, {"Remark", 0x01, 40}};
  // Must equal the sizes PxDataFile uses, as the index below repeats its block layout and
  // per-block record counts.
  const unsigned header_size = 0x800, block_size = 2048;
  unsigned per_block = 0, blocks = 0;
  const std::string out = PxDataFile("orders.db", fields, 1, records, [&](std::int32_t written, char* p) {
    // Order numbers rise by one per record, so the first key of block b is 50001 + b * per_block,
    // as the index entries below write it.
    PxInt32(p, 50001 + written);
    // From WriteSampleTables records is three times the customer count, so records / 3 is that
    // count and each CustNo is one of the customers' 1001 + r; max keeps the divisor at least 1
    // below 3 records.
    PxInt32(p + 4, 1001 + (written * 7) % std::max(1, records / 3));
    PxDouble(p + 8, 19.99 * (1 + written % 13));
    double day = EncodeDayNumber(2020, 1, 1) + written * 3;
    // The day number scaled to milliseconds plus an hour from 8 to 17: record 0 holds the day
    // number of 2020-01-01 in milliseconds plus 8 hours, each record 3 days later.
    PxDouble(p + 16, day * 86'400'000.0 + (8 + written % 10) * 3'600'000.0);
    p[24] = char(written % 5 ? 0x81 : 0x80);
    // Records with index % 4 == 3 leave the 40 bytes zero; the others are converted to
    // Windows-1252 and cut to 40 bytes.
    std::string remark = written % 4 == 3 ? "" : Ansi(written % 2 ? "Express — handle with care" : "Standard");
    std::memcpy(p + 25, remark.data(), std::min<std::size_t>(remark.size(), 40));
  }, per_block, blocks);
  WriteFile(db, out);

  // The primary index (.px): one level of entries, each the key of a data
  // block's first record with the block number, its record count and a
  // reserved word.
  const unsigned entry = 4 + 6;
  std::string px(header_size, '\0');
  Le16(px, 0x00, entry);
  Le16(px, 0x02, header_size);
  px[0x04] = 1;
  px[0x05] = char(block_size / 1024);
  // Where the data header holds its record count, the index holds its number of entries, one per
  // data block.
  Le32(px, 0x06, blocks);
  Le16(px, 0x0A, 1);
  Le16(px, 0x0C, 1);
  Le16(px, 0x0E, 1);
  Le16(px, 0x10, 1);
  Le16(px, 0x21, 4);
  Le16(px, 0x23, 1);
  px[0x39] = 12;
  std::string index_block(block_size, '\0');
  // Same last-entry offset rule as the data blocks; a single index block holds every entry.
  Le16(index_block, 4, (blocks - 1) * entry);
  for (unsigned b = 0; b < blocks; ++b) {
    char* e = &index_block[6 + b * entry];
    PxInt32(e, 50001 + std::int32_t(b * per_block));
    std::string tail(6, '\0');
    Le16(tail, 0, b + 1);
    // The remainder is checked first so the unsigned subtraction cannot wrap; with no records the
    // single entry counts 0.
    Le16(tail, 2, unsigned(records) > b * per_block ? std::min<unsigned>(per_block, unsigned(records) - b * per_block) : 0);
    std::memcpy(e + 4, tail.data(), 6);
  }
  fs::path px_path = db;
  px_path.replace_extension(".px");
  WriteFile(px_path, px + index_block);
}

void WriteBcdDb(const fs::path& db, std::span<const std::uint8_t> decimals,
                const std::vector<std::vector<std::string>>& rows) {
  static const char* const kNames[] = {"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8"};
  // At most eight fields, one per name in kNames; an empty list is refused too.
  if (decimals.empty() || decimals.size() > std::size(kNames)) throw std::invalid_argument("1 to 8 BCD fields");
  std::vector<TPxField> fields;
  for (std::size_t i = 0; i < decimals.size(); ++i) fields.push_back({kNames[i], 0x17, decimals[i]});
  unsigned per_block = 0, blocks = 0;
  const std::string table = db.filename().string();
  // key_fields is 0, so the header marks an unkeyed file; the table name is the file name as
  // given.
  WriteFile(db, PxDataFile(table.c_str(), fields, 0, std::int32_t(rows.size()), [&](std::int32_t r, char* p) {
    const auto& row = rows[std::size_t(r)];
    // A row shorter than the field list, or an empty value, leaves those 17 bytes zero; each #
    // field is 17 bytes wide, hence the step.
    for (std::size_t i = 0; i < fields.size() && i < row.size(); ++i, p += 17)
      if (!row[i].empty()) PxBcd(p, row[i], decimals[i]);
  }, per_block, blocks));
}

std::vector<fs::path> WriteSampleTables(const fs::path& dir, std::int32_t records) {
  fs::create_directories(dir);
  WriteCustomersDbf(dir / "customers.dbf", records);
  WriteOrdersDb(dir / "orders.db", records * 3);
  return {dir / "customers.dbf", dir / "orders.db"};
}

}  // namespace gavrix::samples

namespace gavrix::samples {

namespace {

void WriteBenchMdx(const fs::path& mdx_path) {
  // The production .mdx: a 512-byte header, the tag table from offset 544
  // (32-byte entries), and per tag a header block and an empty root leaf
  // (the source layer reads tag definitions only; no key is stored).
  constexpr unsigned kPage = 512, kPagesPerBlock = 2;
  struct Tag {
    const char* name;
    char key_type;
    unsigned key_length;
    std::uint8_t format;  // 0x40 unique
  };
  const Tag tags[] = {{"ID", 'N', 12, 0x40}, {"NAME", 'C', 30, 0x00}};
  const unsigned first_tag_page = 6;
  // Six pages precede the tags; each tag takes a header block and a root leaf, two blocks of two
  // pages: 6 + 2 × 4 = 14 pages, 7168 bytes.
  const unsigned pages = first_tag_page + unsigned(std::size(tags)) * 2 * kPagesPerBlock;
  std::string mdx(std::size_t(pages) * kPage, '\0');
  mdx[0] = 2;
  mdx[1] = 124, mdx[2] = 1, mdx[3] = 1;
  std::memcpy(&mdx[4], "BENCH", 5);
  Le16(mdx, 20, kPagesPerBlock);
  Le16(mdx, 22, kPagesPerBlock * kPage);
  mdx[24] = 1;   // production index
  mdx[25] = 48;  // tag entries
  mdx[26] = 32;  // entry length
  mdx[28] = char(std::size(tags));
  Le32(mdx, 32, pages);  // next free page
  Le32(mdx, 36, pages);
  for (unsigned t = 0; t < std::size(tags); ++t) {
    // Tag 0's header is at page 6 and its leaf at page 8; tag 1's at pages 10 and 12.
    const unsigned tag_page = first_tag_page + t * 2 * kPagesPerBlock;
    char* e = &mdx[544 + 32 * t];
    std::string entry(32, '\0');
    Le32(entry, 0, tag_page);
    std::memcpy(&entry[4], tags[t].name, std::strlen(tags[t].name));
    entry[15] = char(tags[t].format);
    entry[20] = tags[t].key_type;
    std::memcpy(e, entry.data(), 32);
    std::string th(kPage, '\0');
    Le32(th, 0, tag_page + kPagesPerBlock);  // root: the empty leaf after the header
    Le32(th, 4, kPagesPerBlock);
    th[8] = char(tags[t].format);
    th[9] = tags[t].key_type;
    Le16(th, 12, tags[t].key_length);
    // Key length plus 4 bytes, rounded up to a multiple of 4: ID gives 16, NAME 34 rounded to 36.
    const unsigned item = (tags[t].key_length + 4 + 3) / 4 * 4;
    // Items that fit in a 1024-byte block after 12 bytes: 1012 / 16 = 63 for ID, 1012 / 36 = 28
    // for NAME.
    Le16(th, 14, (kPagesPerBlock * kPage - 12) / item);
    Le16(th, 18, item);
    std::memcpy(&th[24], tags[t].name, std::strlen(tags[t].name));
    std::memcpy(&mdx[std::size_t(tag_page) * kPage], th.data(), kPage);
  }
  WriteFile(mdx_path, mdx);
}

}  // namespace

void WriteBenchDbf(const fs::path& dbf, std::int32_t records, std::size_t memo_length, std::int32_t memo_every) {
  // dBASE IV with memo (0x8B) and a production index (header byte 28).
  TDbfTableBuilder table;
  table.Version = 0x8B;
  table.TableFlags = 1;         // production .mdx
  table.LanguageDriver = 0x57;  // ANSI (Windows-1252)
  table.Fields = {{"ID", 'N', 10, 0},    {"CODE", 'C', 8, 0},    {"NAME", 'C', 30, 0},  {"CITY", 'C', 20, 0},
                  {"COUNTRY", 'C', 2, 0}, {"AMOUNT", 'N', 12, 2}, {"QTY", 'N', 6, 0},    {"RATE", 'F', 10, 4},
                  {"CREATED", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0},  {"REMARK", 'C', 40, 0}, {"NOTES", 'M', 10, 0}};
  const std::string h = table.Header(std::uint32_t(records));

  // Records go straight to the stream one by one, so memory does not grow with the record count;
  // the header comes first, its count known in advance.
  std::ofstream out(dbf, std::ios::binary | std::ios::trunc);
  fs::path dbt_path = dbf;
  dbt_path.replace_extension(".dbt");
  std::ofstream dbt(dbt_path, std::ios::binary | std::ios::trunc);
  out.write(h.data(), std::streamsize(h.size()));
  // .dbt of dBASE IV: 64-byte blocks; each memo is FF FF 08 00, its length
  // with these 8 bytes, the text; block 0 is the header.
  constexpr unsigned kMemoBlock = 64;
  // Block 0 of the .dbt: "BENCH" at 8, the block size at 20, and in bytes 0..3 the next free
  // block, patched in once the memos are written.
  std::string memo_header(kMemoBlock, '\0');
  std::memcpy(&memo_header[8], "BENCH", 5);
  Le16(memo_header, 20, kMemoBlock);
  dbt.write(memo_header.data(), kMemoBlock);
  std::uint32_t next_block = 1;

  char buf[512];
  std::string rec;
  for (std::int32_t r = 0; r < records; ++r) {
    std::string name = Ansi(kNames[r % 10]) + " " + std::to_string(r);
    std::string city = Ansi(kCities[(r * 7) % 10]);
    std::int32_t y, m, d;
    // Dates cycle through 12000 days from 1990-01-01, so any record count stays within one fixed
    // span of dates.
    DecodeDayNumber(EncodeDayNumber(1990, 1, 1) + r % 12000, y, m, d);
    std::string notes(10, ' ');
    if (r % memo_every == 0) {
      std::string text = "Record " + std::to_string(r) + ": call before delivery; invoices by post.\r\n" +
                         Ansi("Zahlung binnen 30 Tagen, Lieferung frei Haus.");
      if (memo_length > 0) {
        // The text is repeated until long enough, then cut to exactly memo_length; a memo_length
        // below the text's size only cuts it.
        const std::string unit = text;
        while (text.size() < memo_length) text += unit;
        text.resize(memo_length);
      }
      std::string block(8, '\0');
      block[0] = char(0xFF), block[1] = char(0xFF), block[2] = 0x08;
      // The stored length counts the 8 prefix bytes: a 100-byte text stores 108, padded to 128
      // bytes, two blocks, so next_block advances by 2.
      Le32(block, 4, std::uint32_t(8 + text.size()));
      block += text;
      block.resize((block.size() + kMemoBlock - 1) / kMemoBlock * kMemoBlock, '\0');
      const std::string n = std::to_string(next_block);
      notes.replace(10 - n.size(), n.size(), n);
      dbt.write(block.data(), std::streamsize(block.size()));
      next_block += std::uint32_t(block.size() / kMemoBlock);
    }
    // Widths 1 + 10 + 8 + 30 + 20 + 2 + 12 + 6 + 10 + 8 + 1 + 40 give 148 bytes before the 10 of
    // NOTES, matching the field list plus the flag. AMOUNT runs from -999.50 to 11328.16 and RATE
    // from 0 to 13.7143, within their widths; REMARK is blank when r % 5 == 0.
    std::snprintf(buf, sizeof buf, " %10d%-8.8s%-30.30s%-20.20s%-2.2s%12.2f%6d%10.4f%04d%02d%02d%c%-40.40s", r + 1,
                  ("C" + std::to_string(r % 100000)).c_str(), name.c_str(), city.c_str(), r % 2 ? "DE" : "FR",
                  (r % 1000) * 12.34 - 999.5, r % 500, (r % 97) / 7.0, y, m, d, r % 4 ? 'T' : 'F',
                  r % 5 ? "regular customer" : "");
    rec.assign(buf);
    rec += notes;
    out.write(rec.data(), std::streamsize(rec.size()));
  }
  out.put(TDbfTableBuilder::kEndOfFile);
  // A failure on any earlier write keeps the stream failed, so one check after the end mark covers
  // every record.
  if (!out) throw std::runtime_error("cannot write " + dbf.string());
  std::string next(4, '\0');
  Le32(next, 0, next_block);
  // The next free block, counted while the memos were written, overwrites the header's first four
  // bytes.
  dbt.seekp(0);
  dbt.write(next.data(), 4);
  if (!dbt) throw std::runtime_error("cannot write " + dbt_path.string());
  fs::path mdx_path = dbf;
  mdx_path.replace_extension(".mdx");
  WriteBenchMdx(mdx_path);
}

}  // namespace gavrix::samples
