/*
 * Assembles DBF table files byte by byte. Header writes the version, date, record count, lengths,
 * flags, optional driver name, field descriptors, a 0x0D terminator and the property bytes. Record
 * formats values into one fixed-width row, and Build joins the header, the rows (each checked
 * against RecordLength) and an end marker. Level7 switches the header prefix from 32 to 68 bytes
 * and the descriptors from 32 to 48.
 */
#include "samples/dbf_table_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace gavrix::samples {
namespace {

// Stores the low byte first; bits above 16 are dropped.
void Put16(std::string& s, std::size_t at, unsigned v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char((v >> 8) & 0xFF);
}

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Example without level 7: 3 fields and no properties give 32 + 3 x 32 + 1 = 129.
unsigned TDbfTableBuilder::HeaderLength() const {
  const std::size_t prefix = Level7() ? 68 : 32, descriptor = Level7() ? 48 : 32;
  return unsigned(prefix + Fields.size() * descriptor + 1 + Properties.size());
}

// One leading flag byte plus every field's length: fields of 10 and 5 give 16.
unsigned TDbfTableBuilder::RecordLength() const {
  unsigned n = 1;
  for (const TDbfField& f : Fields) n += f.Length;
  return n;
}

// The string starts all zeros, so unset bytes stay zero. Names are cut to 11 or 32 characters, and
// the type, length and decimals offsets depend on the level.
std::string TDbfTableBuilder::Header(std::uint32_t record_count) const {
  const std::size_t prefix = Level7() ? 68 : 32, descriptor = Level7() ? 48 : 32;
  std::string h(HeaderLength(), '\0');
  h[0] = char(Version);
  for (std::size_t i = 0; i < 3; ++i) h[1 + i] = char(LastUpdate[i]);
  Put32(h, 4, record_count);
  Put16(h, 8, HeaderLength());
  Put16(h, 10, RecordLength());
  h[28] = char(TableFlags);
  h[29] = char(LanguageDriver);
  if (Level7()) std::memcpy(&h[32], DriverName.data(), std::min<std::size_t>(DriverName.size(), 32));
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    char* d = &h[prefix + i * descriptor];
    std::memcpy(d, Fields[i].Name.data(), std::min<std::size_t>(Fields[i].Name.size(), Level7() ? 32 : 11));
    d[Level7() ? 32 : 11] = Fields[i].Type;
    d[Level7() ? 33 : 16] = char(Fields[i].Length);
    d[Level7() ? 34 : 17] = char(Fields[i].Decimals);
  }
  const std::size_t terminator = prefix + Fields.size() * descriptor;
  h[terminator] = 0x0D;
  std::copy(Properties.begin(), Properties.end(), h.begin() + std::ptrdiff_t(terminator + 1));
  return h;
}

// Values are cut to the field's length. N and F fields are right-aligned ("42" in a 5-wide field
// becomes "   42"), others left-aligned. Fewer values than fields throws out_of_range from at().
std::string TDbfTableBuilder::Record(char flag, const std::vector<std::string>& values) const {
  std::string r(1, flag);
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    const std::string v = values.at(i).substr(0, Fields[i].Length);
    const std::string pad(Fields[i].Length - v.size(), ' ');
    r += (Fields[i].Type == 'N' || Fields[i].Type == 'F') ? pad + v : v + pad;
  }
  return r;
}

// Throws invalid_argument naming both sizes for any row whose length differs from RecordLength.
std::vector<std::uint8_t> TDbfTableBuilder::Build() const {
  std::string out = Header(std::uint32_t(Records.size()));
  for (const std::string& r : Records) {
    if (r.size() != RecordLength())
      throw std::invalid_argument("record of " + std::to_string(r.size()) + " bytes, the table's are " +
                                  std::to_string(RecordLength()) + ": " + r);
    out += r;
  }
  out += kEndOfFile;
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace gavrix::samples
