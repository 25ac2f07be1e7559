#include "bde/paradox/paradox_validity.h"

#include <algorithm>
#include <cstring>

#include "bde/ascii.h"
#include "bde/paradox/paradox_file.h"
#include "bde/paradox/paradox_value.h"

namespace gavrix::bde::paradox {

namespace {

constexpr std::size_t kOffEntryCount = 0x02;
constexpr std::size_t kOffFooter = 0x09;
constexpr std::size_t kEntriesOffset = 0x35;
constexpr std::size_t kEntrySize = 28;
constexpr std::size_t kLookupNameSize = 80;
constexpr std::size_t kFooterTableNameSize = 79;

struct TFooterField {
  std::uint8_t Type = 0;
  std::uint8_t Size = 0;
  std::string Name;
};

class TValReader {
 public:
  TValReader(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::size_t end)
      : path_(path), bytes_(bytes), end_(end) {}

  const std::uint8_t* Take(std::size_t n, std::string_view what) {
    if (pos_ > end_ || end_ - pos_ < n) RaiseCorrupt(path_, std::string(what) + " runs past its section");
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += n;
    return p;
  }
  std::string String(std::string_view what) {
    const auto* begin = bytes_.data() + std::min(pos_, end_);
    const auto* stop = bytes_.data() + end_;
    const auto* zero = std::find(begin, stop, std::uint8_t{0});
    if (zero == stop) RaiseCorrupt(path_, std::string(what) + " runs past the end of the file");
    pos_ += static_cast<std::size_t>(zero - begin) + 1;
    return std::string(begin, zero);
  }
  void Seek(std::size_t pos) noexcept { pos_ = pos; }
  std::size_t Pos() const noexcept { return pos_; }

 private:
  const std::filesystem::path& path_;
  std::span<const std::uint8_t> bytes_;
  std::size_t end_;
  std::size_t pos_ = 0;
};

std::size_t StoredWidth(std::uint8_t type, std::uint8_t size) {
  return static_cast<TParadoxType>(type) == TParadoxType::Bcd ? kBcdWidth : size;
}

void CopyText(std::span<char> out, std::string_view text) {
  const std::size_t n = std::min(text.size(), out.size() - 1);
  std::memcpy(out.data(), text.data(), n);
  out[n] = '\0';
}

}  // namespace

std::vector<VCHKDesc> ReadValidityChecks(const std::filesystem::path& val, const TParadoxHeader& header,
                                         const std::function<void(std::string)>& warn) {
  TSourceFile file(val);
  if (file.Size() < kEntriesOffset) RaiseCorrupt(val, "file too short for a validity-check header");
  if (file.Size() > (1u << 20)) RaiseCorrupt(val, "file too large for a validity-check file");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.Size()));
  ReadExact(file, 0, bytes, "validity-check file");

  const std::size_t count = bytes[kOffEntryCount];
  const std::size_t footer = Le32(bytes.data() + kOffFooter);
  if (footer < kEntriesOffset || footer >= bytes.size()) {
    RaiseCorrupt(val, "footer offset " + std::to_string(footer) + " lies outside the file");
  }

  // Footer: the field list the entries refer to.
  TValReader f(val, bytes, bytes.size());
  f.Seek(footer);
  const std::size_t field_count = Le16(f.Take(2, "footer"));
  if (field_count == 0 || field_count > 255) RaiseCorrupt(val, "footer field count " + std::to_string(field_count));
  f.Take(4, "footer");
  f.Take(2 * field_count, "footer field numbers");
  std::vector<TFooterField> fields(field_count);
  for (auto& ff : fields) {
    const std::uint8_t* p = f.Take(2, "footer field types");
    ff = {p[0], p[1], {}};
  }
  f.Take(kFooterTableNameSize, "footer table name");
  for (auto& ff : fields) ff.Name = f.String("footer field names");

  std::vector<VCHKDesc> checks;
  TValReader r(val, bytes, footer);
  r.Seek(kEntriesOffset);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = r.Take(kEntrySize, "validity-check entry");
    const std::size_t index = e[0];
    if (index >= fields.size()) {
      RaiseCorrupt(val, "check " + std::to_string(i + 1) + " names field " + std::to_string(index + 1) + " of " +
                            std::to_string(fields.size()));
    }
    const TFooterField& ff = fields[index];
    const std::size_t width = StoredWidth(ff.Type, ff.Size);
    VCHKDesc desc;
    desc.bRequired = e[2] != 0 ? 1 : 0;
    std::string lookup;
    if (Le32(e + 4) != 0) {
      const std::uint8_t* p = r.Take(kLookupNameSize, "lookup table name");
      lookup.assign(p, std::find(p, p + kLookupNameSize, std::uint8_t{0}));
    }
    // Minimum, maximum, the unknown one, default.
    const std::uint8_t* values[4] = {};
    for (int k = 0; k < 4; ++k)
      if (Le32(e + 8 + 4 * k) != 0) values[k] = r.Take(width, "check value");
    std::string picture;
    if (Le32(e + 24) != 0) {
      const std::uint8_t* p = r.Take(e[1], "picture");
      picture.assign(p, std::find(p, p + e[1], std::uint8_t{0}));
    }

    // The table's field of the same name, type and size.
    const auto it = std::find_if(header.Fields.begin(), header.Fields.end(),
                                 [&](const TParadoxFieldInfo& tf) { return EqualsNoCase(tf.Name, ff.Name); });
    if (it == header.Fields.end() || static_cast<std::uint8_t>(it->Type) != ff.Type || it->SizeByte != ff.Size) {
      warn("Table '" + val.string() + "': the check on field '" + ff.Name +
           "' does not match a field of the table; skipped");
      continue;
    }
    desc.iFldNum = static_cast<std::uint16_t>(it - header.Fields.begin() + 1);
    const auto value = [&](int k) { return std::span<const std::uint8_t>(values[k], width); };
    if (values[0] && EncodeNative(it->Type, value(0), desc.aMinVal)) desc.bHasMinVal = kValuePresent;
    if (values[1] && EncodeNative(it->Type, value(1), desc.aMaxVal)) desc.bHasMaxVal = kValuePresent;
    if (values[3] && EncodeNative(it->Type, value(3), desc.aDefVal)) desc.bHasDefVal = kValuePresent;
    CopyText(desc.szPict, picture);
    if (!lookup.empty()) {
      CopyText(desc.szLkupTblName, lookup);
      desc.elkupType = e[3] >= lkupPRIVATE && e[3] <= lkupALLCORRESPHELP ? static_cast<LKUPType>(e[3]) : lkupPRIVATE;
    }
    if (desc.bRequired || desc.bHasMinVal || desc.bHasMaxVal || desc.bHasDefVal || !picture.empty() ||
        !lookup.empty())
      checks.push_back(desc);
  }
  return checks;
}

}  // namespace gavrix::bde::paradox
