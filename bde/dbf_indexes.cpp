/*
 * Reads the index definitions kept beside a dBASE or FoxPro table and turns each tag's key into
 * fields or an expression. ReadDbfIndexes picks the production index (.cdx for FoxPro, .mdx
 * otherwise) and then an .ndx, and hands each file to ReadOne with the matching reader. It then
 * drops any later index whose name repeats. Each reader reads only tag headers and builds
 * definitions through MakeDef, which relies on ClassifyIndexKey and the long-name map of
 * TDbfIndexInput. Damage inside a file is thrown as TIndexDamage and caught in ReadOne, so one bad
 * file costs only its own indexes and becomes a warning.
 */
#include "bde/dbf_indexes.h"

#include <array>
#include <cstring>
#include <set>

#include "bde/ascii.h"
#include "bde/source_error.h"
#include "bde/source_file.h"

namespace gavrix::bde {

namespace {

constexpr std::size_t kPage = 512;
constexpr std::size_t kMdxTagTable = 544;
constexpr std::size_t kMdxTagEntry = 32;
constexpr std::size_t kCdxHeader = 1024;
// Right-sibling value that ends the leaf chain of a .cdx tag directory; CdxTags also stops on 0.
constexpr std::uint32_t kNoNode = 0xFFFFFFFF;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
// The .cdx interior nodes store record and child pointers big-endian, unlike the headers.
std::uint32_t Be32(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Text of a fixed-size field up to its first NUL or max bytes, whichever comes first; a field with
// no NUL yields all max bytes.
std::string CString(const std::uint8_t* p, std::size_t max) {
  std::size_t n = 0;
  while (n < max && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Raised inside this file for a damaged index file; turned into a warning.
struct TIndexDamage {
  std::string problem;
};

template <std::size_t N>
void ReadExactly(TSourceFile& f, std::uint64_t offset, std::array<std::uint8_t, N>& out, const char* what) {
  // A short read means the structure lies past the end of the file; throwing TIndexDamage lets
  // ReadOne turn it into a warning rather than a failure of the table.
  if (f.ReadAt(offset, out) != N)
    throw TIndexDamage{std::string(what) + " at offset " + std::to_string(offset) + " is past the end of the file"};
}

// True for a single xBase name: letters, digits and underscores, not starting with a digit.
// "CUST_NO" passes; "A+B", "2X" and an empty key do not, so they stay expressions.
bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return !(s[0] >= '0' && s[0] <= '9');
}

// The table's own names are tried first, case-insensitively, so a short name wins over a long one.
// The returned pointer points into input and is valid only while input lives.
const std::string* FieldNamed(std::string_view name, const TDbfIndexInput& input) {
  for (const auto& f : input.FieldNames)
    if (EqualsNoCase(f, name)) return &f;
  auto it = input.LongNames.find(UpperAscii(name));
  return it == input.LongNames.end() ? nullptr : &it->second;
}

// Replaces every identifier of the expression that is a container's long
// field name with the table's own field name.
std::string ResolveLongNames(std::string_view key, const TDbfIndexInput& input) {
  if (input.LongNames.empty()) return std::string(key);
  std::string out;
  std::size_t i = 0;
  auto ident = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  // Walks the key once, copying other characters as they are and replacing each whole identifier
  // found in LongNames. With CUSTOMERNAME mapped to CUSTOMERNA, "UPPER(CUSTOMERNAME)" becomes
  // "UPPER(CUSTOMERNA)"; UPPER has no entry and stays.
  while (i < key.size()) {
    if (!ident(key[i])) {
      out += key[i++];
      continue;
    }
    std::size_t j = i;
    while (j < key.size() && ident(key[j])) ++j;
    std::string_view word = key.substr(i, j - i);
    auto it = input.LongNames.find(UpperAscii(word));
    if (it != input.LongNames.end()) out += it->second;
    else out += word;
    i = j;
  }
  return out;
}

TSourceIndexDef MakeDef(std::string name, std::string_view key, bool unique, bool descending,
                        const TDbfIndexInput& input, const std::filesystem::path& file) {
  TSourceIndexDef def;
  def.Name = std::string(TrimBlanks(name));
  def.Source = file.filename().string();
  ClassifyIndexKey(key, input, def);
  if (unique) def.Options.Include(ixUnique);
  if (descending) {
    def.Options.Include(ixDescending);
    // For an expression key Fields is empty, so DescFields is empty too.
    def.DescFields = def.Fields;
  }
  return def;
}

void ReadMdx(TSourceFile& f, const TDbfIndexInput& input, std::vector<TSourceIndexDef>& out) {
  std::array<std::uint8_t, kMdxTagTable> h;
  ReadExactly(f, 0, h, "index header");
  // A zero entry length falls back to 32 bytes. Entries shorter than 21 bytes could not hold the
  // page, name and key format read below, and more than 48 tags exceed the table's stated maximum.
  const unsigned entry_length = h[26] == 0 ? kMdxTagEntry : h[26];
  const unsigned tags = h[28];
  if (entry_length < 21 || tags > 48)
    throw TIndexDamage{"tag table of " + std::to_string(tags) + " entries of " + std::to_string(entry_length) +
                       " bytes is not possible"};
  for (unsigned t = 0; t < tags; ++t) {
    std::array<std::uint8_t, kMdxTagEntry> e{};
    // Entry t lies at 544 + t * entry_length; only its first 32 bytes are read, and at least 21
    // must be there.
    if (f.ReadAt(kMdxTagTable + static_cast<std::uint64_t>(t) * entry_length, e) < 21)
      throw TIndexDamage{"tag table entry " + std::to_string(t + 1) + " is past the end of the file"};
    const std::uint32_t page = Le32(e.data());
    std::string name = CString(e.data() + 4, 11);
    std::array<std::uint8_t, 24 + 221> th{};
    // Page 0 is the file header itself, so it cannot hold a tag header; page 3 puts the tag header
    // at byte 1536.
    const std::uint64_t at = static_cast<std::uint64_t>(page) * kPage;
    if (page == 0 || f.ReadAt(at, th) < 25)
      throw TIndexDamage{"header of tag " + name + " (page " + std::to_string(page) + ") is past the end of the file"};
    // The unique and descending bits count if set in either copy of the key format, the tag table
    // entry or the tag header.
    const std::uint8_t format = e[15] | th[8];
    std::string key = CString(th.data() + 24, 220);
    out.push_back(MakeDef(name, key, (format & 0x40) != 0, (format & 0x08) != 0, input, f.Path()));
  }
}

void ReadNdx(TSourceFile& f, const TDbfIndexInput& input, std::vector<TSourceIndexDef>& out) {
  std::array<std::uint8_t, kPage> h;
  ReadExactly(f, 0, h, "index header");
  std::string key = CString(h.data() + 24, kPage - 24);
  // An .ndx holds one unnamed key, so the index takes the file's stem, upper-cased, as its name
  // and is never descending.
  out.push_back(MakeDef(UpperAscii(f.Path().stem().string()), key, h[22] != 0, false, input, f.Path()));
}

// The tag names and header offsets of a .cdx, from its tag B-tree.
std::vector<std::pair<std::string, std::uint32_t>> CdxTags(TSourceFile& f) {
  std::array<std::uint8_t, kCdxHeader> h;
  ReadExactly(f, 0, h, "index header");
  const std::uint32_t key_length = Le16(h.data() + 12);
  if (key_length == 0 || key_length > 240) throw TIndexDamage{"tag directory key length " + std::to_string(key_length)};
  // The root is a byte offset into the file, not a page number.
  std::uint32_t node_at = Le32(h.data());
  std::array<std::uint8_t, kPage> node;
  // Down the leftmost path to the first leaf.
  for (int depth = 0;; ++depth) {
    if (depth > 32) throw TIndexDamage{"tag directory deeper than 32 levels"};
    ReadExactly(f, node_at, node, "tag directory node");
    if (node[0] & 0x02) break;
    if (Le16(node.data() + 2) == 0 || 12 + key_length + 8 > kPage) throw TIndexDamage{"empty interior node"};
    // Descends through the child of each node's first key, stored after the 12-byte node prefix,
    // the key bytes and the 4-byte record. Leaf bit 0x02 ends the descent, and the depth limit
    // stops a loop of nodes.
    node_at = Be32(node.data() + 12 + key_length + 4);
  }
  std::vector<std::pair<std::string, std::uint32_t>> tags;
  // A chain with more leaves than the file has pages must revisit a node, so it is taken as a
  // cycle.
  const std::uint64_t max_nodes = f.Size() / kPage + 1;
  for (std::uint64_t visited = 0;; ++visited) {
    if (visited > max_nodes) throw TIndexDamage{"tag directory leaves form a cycle"};
    const unsigned count = Le16(node.data() + 2);
    const std::uint32_t rec_mask = Le32(node.data() + 14);
    const unsigned dup_mask = node[18], trail_mask = node[19], rec_bits = node[20], dup_bits = node[21];
    const unsigned entry_bytes = node[23];
    // Checked before use: the entry table from byte 24 must fit in the page, and entries of at
    // most 8 bytes fit the 64-bit accumulator.
    if (entry_bytes == 0 || entry_bytes > 8 || 24 + count * entry_bytes > kPage || rec_bits + dup_bits > 56)
      throw TIndexDamage{"tag directory leaf has an impossible layout"};
    std::string key;
    std::size_t data_end = kPage;
    for (unsigned i = 0; i < count; ++i) {
      std::uint64_t v = 0;
      // Each entry is a little-endian integer of entry_bytes bytes: the record in the low bits,
      // then the duplicate count, then the trail count.
      for (unsigned b = 0; b < entry_bytes; ++b) v |= static_cast<std::uint64_t>(node[24 + i * entry_bytes + b]) << (8 * b);
      const std::uint32_t rec = static_cast<std::uint32_t>(v & rec_mask);
      const unsigned dup = static_cast<unsigned>((v >> rec_bits) & dup_mask);
      const unsigned trail = static_cast<unsigned>((v >> (rec_bits + dup_bits)) & trail_mask);
      if (dup + trail > key_length || dup > key.size()) throw TIndexDamage{"tag directory key compression is damaged"};
      // Each key's own bytes are taken from the end of the node backwards, never into the entry
      // table. A key is the previous key's first dup bytes plus these, with the trail blanks left
      // off: key_length 10, dup 4 and trail 3 take 3 bytes and give a 7-character key.
      const std::size_t own = key_length - dup - trail;
      if (own > data_end - (24 + count * entry_bytes)) throw TIndexDamage{"tag directory keys overrun their node"};
      data_end -= own;
      key = key.substr(0, dup) + std::string(reinterpret_cast<const char*>(node.data() + data_end), own);
      // Trailing blanks and NULs are removed so the tag name matches the index name as written.
      std::string name(TrimBlanks(std::string_view(key)));
      while (!name.empty() && name.back() == '\0') name.pop_back();
      // rec holds the byte offset of the tag's header, which ReadCdx reads next.
      tags.emplace_back(name, rec);
    }
    const std::uint32_t right = Le32(node.data() + 8);
    // Leaves are walked left to right through their right siblings until 0xFFFFFFFF or 0.
    if (right == kNoNode || right == 0) break;
    ReadExactly(f, right, node, "tag directory node");
  }
  return tags;
}

void ReadCdx(TSourceFile& f, const TDbfIndexInput& input, std::vector<TSourceIndexDef>& out) {
  for (const auto& [name, offset] : CdxTags(f)) {
    std::array<std::uint8_t, kCdxHeader> th;
    ReadExactly(f, offset, th, ("header of tag " + name).c_str());
    const std::uint8_t options = th[14];
    // A pool length of 0 means the full 512 bytes, and a larger stated length is cut to the 512
    // bytes read. The key ends at its NUL, so a FOR clause after it is not taken.
    const std::size_t pool = std::min<std::size_t>(Le16(th.data() + 510) == 0 ? 512 : Le16(th.data() + 510), 512);
    std::string key = CString(th.data() + 512, pool);
    // Unique covers both the unique (0x01) and candidate (0x04) options; order 1 marks descending.
    out.push_back(MakeDef(name, key, (options & 0x05) != 0, Le16(th.data() + 502) == 1, input, f.Path()));
  }
}

void ReadOne(const std::filesystem::path& file, void (*reader)(TSourceFile&, const TDbfIndexInput&, std::vector<TSourceIndexDef>&),
             const TDbfIndexInput& input, std::vector<TSourceIndexDef>& out, std::vector<std::string>& warnings) {
  // An empty path means FindCompanion found no such file, which gives no warning.
  if (file.empty()) return;
  std::unique_ptr<TSourceFile> f = TSourceFile::TryOpen(file);
  if (!f) {
    warnings.push_back("Table '" + input.Table.string() + "': index file " + file.filename().string() +
                       " cannot be opened; its indexes are not reported");
    return;
  }
  // Definitions are collected apart and appended only after the reader finishes, so a file damaged
  // midway contributes no indexes at all.
  std::vector<TSourceIndexDef> found;
  try {
    reader(*f, input, found);
  } catch (const TIndexDamage& damage) {
    warnings.push_back("Table '" + input.Table.string() + "': index file " + file.filename().string() +
                       " is damaged (" + damage.problem + "); its indexes are not reported");
    return;
  }
  for (auto& def : found) out.push_back(std::move(def));
}

}  // namespace

// A key that is exactly one field name becomes that field; ixExpression is cleared because def may
// arrive with it set. "name" over field NAME gives Fields "NAME", while "NAME+CITY" becomes an
// expression with long names resolved.
void ClassifyIndexKey(std::string_view key, const TDbfIndexInput& input, TSourceIndexDef& def) {
  const std::string_view trimmed = TrimBlanks(key);
  if (IsIdentifier(trimmed)) {
    if (const std::string* field = FieldNamed(trimmed, input)) {
      def.Fields = *field;
      def.Expression.clear();
      def.Options.Exclude(ixExpression);
      return;
    }
  }
  def.Fields.clear();
  def.Expression = ResolveLongNames(trimmed, input);
  def.Options.Include(ixExpression);
}

std::vector<TSourceIndexDef> ReadDbfIndexes(const TDbfIndexInput& input, std::vector<std::string>& warnings) {
  std::vector<TSourceIndexDef> out;
  // The production index is read first so that, on a name clash, its tag is kept and the .ndx is
  // the one dropped.
  if (input.FoxPro) ReadOne(FindCompanion(input.Table, ".cdx"), &ReadCdx, input, out, warnings);
  else ReadOne(FindCompanion(input.Table, ".mdx"), &ReadMdx, input, out, warnings);
  ReadOne(FindCompanion(input.Table, ".ndx"), &ReadNdx, input, out, warnings);
  // Tag names are unique per table for the destination: a second index of
  // the same name (an .ndx named like a tag) is dropped with a warning.
  std::set<std::string> seen;
  std::vector<TSourceIndexDef> unique;
  for (auto& def : out) {
    // Names compare upper-cased: an .ndx named cust clashes with tag CUST.
    if (!seen.insert(UpperAscii(def.Name)).second) {
      warnings.push_back("Table '" + input.Table.string() + "': index " + def.Name + " of " + def.Source +
                         " has the name of an earlier index and is not reported");
      continue;
    }
    unique.push_back(std::move(def));
  }
  return unique;
}

}  // namespace gavrix::bde
