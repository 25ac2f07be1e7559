/*
 * Finds code pages by Windows number or ICU converter name and converts text between them and
 * UTF-16 or UTF-8. Find and FindWindows resolve a request to ICU's canonical converter name, and
 * Intern keeps one TCodePage per canonical name in a process-wide registry guarded by a mutex, so
 * the returned pointers never dangle. The constructor builds byte tables for single-byte pages,
 * which ToUtf16, FromUtf16 and TTransliterator use in place of ICU. Multi-byte pages open a fresh
 * ICU converter on each call, so no converter state is shared between threads.
 */
#include "platform/code_page.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <vector>

namespace gavrix::platform {

namespace {

// Windows numbers with an ICU name that is not simply "windows-N" or "ibm-N".
struct TKnownPage {
  std::uint32_t number;
  const char* icu_name;
};
constexpr TKnownPage kKnownPages[] = {
    {437, "ibm-437"},      {737, "ibm-737"},      {775, "ibm-775"},      {850, "ibm-850"},
    {852, "ibm-852"},      {855, "ibm-855"},      {857, "ibm-857"},      {860, "ibm-860"},
    {861, "ibm-861"},      {862, "ibm-862"},      {863, "ibm-863"},      {864, "ibm-864"},
    {865, "ibm-865"},      {866, "ibm-866"},      {869, "ibm-869"},      {874, "windows-874"},
    {932, "windows-932"},  {936, "windows-936"},  {949, "windows-949"},  {950, "windows-950"},
    {1051, "hp-roman8"},   {10000, "macintosh"},  {20866, "KOI8-R"},     {28591, "ISO-8859-1"},
    {65001, "UTF-8"},
};

// Owns one ICU converter for the length of a scope; cnv stays null when ICU cannot open the name,
// and every user checks that first.
struct TConverter {
  explicit TConverter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    cnv = ucnv_open(name, &status);
    if (U_FAILURE(status)) cnv = nullptr;
  }
  ~TConverter() {
    if (cnv) ucnv_close(cnv);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;
  UConverter* cnv = nullptr;
};

// Returns ICU's canonical name for any alias, or an empty string when no converter opens, which
// callers treat as "unknown page".
std::string CanonicalName(const char* name) {
  TConverter c(name);
  if (!c.cnv) return {};
  UErrorCode status = U_ZERO_ERROR;
  const char* canonical = ucnv_getName(c.cnv, &status);
  return U_SUCCESS(status) && canonical ? canonical : name;
}

struct TRegistry {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<TCodePage>> by_name;
  std::map<std::uint32_t, const TCodePage*> by_number;
};
TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

// A number already registered wins. Otherwise the page is shared by canonical name, so two numbers
// that resolve to the same converter get one object. Number 0 is never indexed by number. The
// lookup is repeated under the lock because FindWindows releases it while it asks ICU, so two
// threads racing for one number still end with a single page.
const TCodePage* Intern(std::uint32_t number, const std::string& canonical) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  if (number != 0) {
    auto it = r.by_number.find(number);
    if (it != r.by_number.end()) return it->second;
  }
  auto& slot = r.by_name[canonical];
  if (!slot) slot = std::make_unique<TCodePage>(number, canonical);
  if (number != 0) r.by_number.emplace(number, slot.get());
  return slot.get();
}

// Maps a name back to its Windows number by trying each of the 25 known names and windows-1250
// through windows-1258, so a lookup by name may open up to 34 converters.
std::uint32_t NumberOfName(const std::string& canonical) {
  for (const auto& k : kKnownPages)
    if (CanonicalName(k.icu_name) == canonical) return k.number;
  for (std::uint32_t n = 1250; n <= 1258; ++n)
    if (CanonicalName(("windows-" + std::to_string(n)).c_str()) == canonical) return n;
  return 0;
}

}  // namespace

// A page is single-byte only when ICU's maximum character size is 1. Each of the 256 bytes is then
// converted alone, with the stop callback so that an unmapped byte reports an error instead of a
// substitute and is stored as U+FFFD.
TCodePage::TCodePage(std::uint32_t number, std::string name) : number_(number), name_(std::move(name)) {
  TConverter c(name_.c_str());
  if (!c.cnv || ucnv_getMaxCharSize(c.cnv) != 1) return;
  single_byte_ = true;
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    UChar out[2] = {0xFFFD, 0};
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(c.cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(c.cnv, out, 2, &in, 1, &status);
    to_unicode_[b] = (U_SUCCESS(status) && n == 1) ? out[0] : char16_t{0xFFFD};
    // Clears converter state so that one byte's result cannot affect the next.
    ucnv_reset(c.cnv);
  }
  // The pairs are collected in byte order, so after the stable sort the first pair of each
  // character carries its lowest byte, and the loop below keeps only that first one.
  std::vector<std::pair<char16_t, std::uint8_t>> pairs;
  for (int b = 0; b < 256; ++b)
    if (to_unicode_[b] != 0xFFFD) pairs.emplace_back(to_unicode_[b], static_cast<std::uint8_t>(b));
  // Keep the lowest byte for a character that several bytes map to.
  std::stable_sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (const auto& p : pairs)
    if (from_unicode_count_ == 0 || from_unicode_[from_unicode_count_ - 1].first != p.first)
      from_unicode_[from_unicode_count_++] = p;
  from_round_trip_ = std::make_unique<std::uint8_t[]>(65536);
  // The round-trip map gives every byte a distinct character: a hole such as Windows-1252 byte
  // 0x81 becomes U+0081, and a byte whose character an earlier byte already claimed also takes its
  // own code point.
  for (int b = 0; b < 256; ++b) {
    char16_t c = to_unicode_[b];
    // A hole, or a second byte of a character: the byte's own code point.
    if (c == 0xFFFD || (b != 0 && c == 0) || from_round_trip_[c] != 0) c = static_cast<char16_t>(b);
    round_trip_[b] = c;
    from_round_trip_[c] = static_cast<std::uint8_t>(b);
  }
}

const TCodePage* TCodePage::FindWindows(std::uint32_t number) {
  {
    TRegistry& r = Registry();
    std::lock_guard guard(r.lock);
    auto it = r.by_number.find(number);
    if (it != r.by_number.end()) return it->second;
  }
  // The registry lock is not held here, so ICU lookups do not block other threads. The known-page
  // table is tried first, then the "windows-N" and "ibm-N" patterns.
  std::string canonical;
  for (const auto& k : kKnownPages)
    if (k.number == number) canonical = CanonicalName(k.icu_name);
  if (canonical.empty()) canonical = CanonicalName(("windows-" + std::to_string(number)).c_str());
  if (canonical.empty()) canonical = CanonicalName(("ibm-" + std::to_string(number)).c_str());
  if (canonical.empty()) return nullptr;
  return Intern(number, canonical);
}

const TCodePage* TCodePage::Find(std::string_view number_or_name) {
  std::uint32_t number = 0;
  // Only a string made entirely of digits is a number: "1251" goes to FindWindows, while "cp1251"
  // or "1251 " fall through to the name lookup.
  auto [end, ec] = std::from_chars(number_or_name.data(), number_or_name.data() + number_or_name.size(), number);
  if (!number_or_name.empty() && ec == std::errc{} && end == number_or_name.data() + number_or_name.size())
    return FindWindows(number);
  std::string canonical = CanonicalName(std::string(number_or_name).c_str());
  if (canonical.empty()) return nullptr;
  std::uint32_t n = NumberOfName(canonical);
  // A name with a Windows number is filed under that number, so "cp1251" and 1251 return the same
  // object.
  return n != 0 ? FindWindows(n) : Intern(0, canonical);
}

// Binary search over the sorted reverse pairs; on a multi-byte page the count is 0, so the result
// is always -1.
int TCodePage::ByteOf(char16_t c) const noexcept {
  auto begin = from_unicode_.begin(), end = begin + from_unicode_count_;
  auto it = std::lower_bound(begin, end, c, [](const auto& p, char16_t v) { return p.first < v; });
  return (it != end && it->first == c) ? it->second : -1;
}

std::u16string TCodePage::ToUtf16(std::string_view bytes) const {
  std::u16string out;
  if (single_byte_) {
    out.resize(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = to_unicode_[static_cast<std::uint8_t>(bytes[i])];
    return out;
  }
  TConverter c(name_.c_str());
  if (!c.cnv) return out;
  // Each input byte yields at most two UTF-16 units, plus slack; a failed conversion returns an
  // empty string, not partial text.
  out.resize(bytes.size() * 2 + 2);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(c.cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                            bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::string TCodePage::FromUtf16(std::u16string_view text) const {
  std::string out;
  if (single_byte_) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      int b = ByteOf(text[i]);
      out[i] = b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
  }
  TConverter c(name_.c_str());
  if (!c.cnv) return out;
  // Sized as ICU's maximum bytes per character times the UTF-16 units, plus slack.
  out.resize(text.size() * static_cast<std::size_t>(ucnv_getMaxCharSize(c.cnv)) + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(c.cnv, out.data(), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                              &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::string TCodePage::ToUtf8(std::string_view bytes) const {
  if (IsUtf8()) return std::string(bytes);
  // Resolved once on first use; both directions go through UTF-16.
  static const TCodePage* utf8 = FindWindows(65001);
  return utf8->FromUtf16(ToUtf16(bytes));
}

std::string TCodePage::FromUtf8(std::string_view text) const {
  if (IsUtf8()) return std::string(text);
  static const TCodePage* utf8 = FindWindows(65001);
  return FromUtf16(utf8->ToUtf16(text));
}

namespace {
std::atomic<const TCodePage*> ansi_page{nullptr};
}  // namespace

// The acquire load pairs with the release store in SetAnsiCodePage, so a reader that sees the
// pointer also sees the page's tables. Until a page is set, Windows-1252 is looked up once and
// reused.
const TCodePage& AnsiCodePage() noexcept {
  if (const TCodePage* page = ansi_page.load(std::memory_order_acquire)) return *page;
  static const TCodePage* windows_1252 = TCodePage::FindWindows(1252);
  return *windows_1252;
}

bool SetAnsiCodePage(const TCodePage& page) {
  if (!page.IsSingleByte()) return false;
  ansi_page.store(&page, std::memory_order_release);
  return true;
}

// With a null page, or the same page on both sides, from_ stays null and every conversion returns
// its input unchanged.
TTransliterator::TTransliterator(const TCodePage* from, const TCodePage* to) {
  if (!from || !to || from == to) return;
  from_ = from;
  to_ = to;
  if (from->IsSingleByte() && to->IsSingleByte()) {
    table_ = true;
    for (int b = 0; b < 256; ++b) {
      // A byte with no character in the source page, or whose character the target lacks, maps to
      // '?'.
      char16_t c = from->ToUnicodeTable()[b];
      int t = c == 0xFFFD ? -1 : to->ByteOf(c);
      map_[b] = t < 0 ? static_cast<std::uint8_t>('?') : static_cast<std::uint8_t>(t);
    }
  }
}

void TTransliterator::ConvertInPlace(std::string& bytes) const {
  if (!from_) return;
  if (table_) {
    for (char& ch : bytes) ch = static_cast<char>(map_[static_cast<std::uint8_t>(ch)]);
    return;
  }
  // Through UTF-16 with ICU, so the length may change.
  bytes = to_->FromUtf16(from_->ToUtf16(bytes));
}

std::string TTransliterator::Convert(std::string_view bytes) const {
  std::string out(bytes);
  ConvertInPlace(out);
  return out;
}

}  // namespace gavrix::platform
