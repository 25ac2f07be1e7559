/*
 * Builds the process-wide locale list from ICU and implements locale comparison and casing of ANSI
 * text. The list is made once, on first use: one entry per Windows identifier that ICU can name,
 * plus a phone-book variant, sorted by name, with ANSI Standard first. Each TNlsLocale opens its
 * two ICU collators lazily and builds, per ANSI code page, case tables and a byte-weight fast
 * order; Compare uses that order when every byte of both strings is simple and ICU otherwise.
 * Tables and sort orders are kept for the life of the locale, so references handed out stay valid
 * across code-page changes.
 */
#include "platform/nls/nls_locale.h"

#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <unicode/uset.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <type_traits>

#include "platform/code_page.h"

namespace gavrix::platform {

namespace {

// Strings of up to 512 bytes convert into the on-stack array; longer ones allocate.
constexpr std::size_t kStackChars = 512;

// UTF-16 text of an ANSI string, on the stack for the usual short strings.
class TUtf16Buffer {
 public:
  // Maps each byte through the code page one to one, so the UTF-16 length equals the byte count.
  TUtf16Buffer(const TCodePage& cp, const char* s, std::size_t n) : length_(n) {
    UChar* p = n <= kStackChars ? stack_ : (heap_ = std::make_unique<UChar[]>(n)).get();
    for (std::size_t i = 0; i < n; ++i) p[i] = cp.CharOfByte(static_cast<std::uint8_t>(s[i]));
    data_ = p;
  }
  const UChar* data() const noexcept { return data_; }
  int32_t length() const noexcept { return static_cast<int32_t>(length_); }

 private:
  UChar stack_[kStackChars];
  std::unique_ptr<UChar[]> heap_;
  const UChar* data_;
  std::size_t length_;
};

// The cut comes first, then the first zero byte inside it ends the string: "ab\0c" with max_length
// 0 gives 2; "abcd" with max_length 3 gives 3.
std::size_t EffectiveLength(std::string_view s, std::size_t max_length) {
  std::size_t n = s.size();
  if (max_length != 0 && max_length < n) n = max_length;
  const void* zero = std::memchr(s.data(), 0, n);
  return zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - s.data()) : n;
}

// Folds any int to -1, 0 or 1.
int Sign(int v) { return (v > 0) - (v < 0); }

// Characters with no byte in the ANSI code page become "?"; the length stays n code units.
std::string FromUtf16(const UChar* s, int32_t n) {
  const TCodePage& cp = AnsiCodePage();
  std::string out(static_cast<std::size_t>(n), '?');
  for (int32_t i = 0; i < n; ++i) {
    std::uint8_t b;
    if (cp.ByteOfChar(static_cast<char16_t>(s[i]), b)) out[static_cast<std::size_t>(i)] = static_cast<char>(b);
  }
  return out;
}

// Three-letter abbreviation in the manner of the Windows one: the ISO 639-2
// language code for the language's home region ("DEU"), otherwise two letters
// of it and the region's first letter ("DEA" for Austria, "FRC" for Canada).
std::string Abbreviation(const char* icu_name) {
  std::string lang = uloc_getISO3Language(icu_name);
  char region[16] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_getCountry(icu_name, region, sizeof region, &status);
  char language[16] = {}, likely[64] = {}, likely_region[16] = {};
  uloc_getLanguage(icu_name, language, sizeof language, &status);
  // The likely region comes from the bare language, so a locale's own region is compared with the
  // region ICU expects for its language alone.
  uloc_addLikelySubtags(language, likely, sizeof likely, &status);
  uloc_getCountry(likely, likely_region, sizeof likely_region, &status);
  if (lang.size() < 3) lang = language;
  std::string abbrev = lang.substr(0, 3);
  // A locale without a region, or with the likely one, keeps the three-letter code.
  if (region[0] != 0 && std::strcmp(region, likely_region) != 0 && abbrev.size() >= 2) {
    abbrev = abbrev.substr(0, 2) + region[0];
  }
  for (char& c : abbrev) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return abbrev;
}

struct TLocaleList {
  std::vector<std::unique_ptr<TNlsLocale>> owned;
  std::vector<const TNlsLocale*> ordered;
  std::map<std::uint32_t, const TNlsLocale*> by_id;

  TLocaleList() {
    std::map<std::uint32_t, std::string> icu_names;
    // Each ICU locale yields a Windows identifier; the name stored is the one
    // uloc_getLocaleForLCID gives back for it, once per identifier.
    for (int32_t i = 0, n = uloc_countAvailable(); i < n; ++i) {
      std::uint32_t id = uloc_getLCID(uloc_getAvailable(i));
      if (id == 0 || (id >> 10) == 0 || icu_names.count(id)) continue;  // neutral or known
      char name[ULOC_FULLNAME_CAPACITY] = {};
      UErrorCode status = U_ZERO_ERROR;
      uloc_getLocaleForLCID(id, name, sizeof name, &status);
      if (U_FAILURE(status) || name[0] == 0) continue;
      icu_names.emplace(id, name);
    }
    // icu_names is a std::map, so locales are added in identifier order, which the stable sort
    // below keeps among equal names.
    for (const auto& [id, icu_name] : icu_names) {
      std::string abbrev = Abbreviation(icu_name.c_str());
      if (abbrev.empty()) continue;
      UChar display[1024];
      UErrorCode status = U_ZERO_ERROR;
      int32_t n = uloc_getDisplayName(icu_name.c_str(), "en", display, 1024, &status);
      if (U_FAILURE(status) || n <= 0) continue;
      Add(id, FromUtf16(display, std::min(n, int32_t{1024})), abbrev, icu_name);
      // The phone-book variant is added right after identifier 0x0407 and is sorted with the
      // others below.
      if (id == 0x0407) {
        Add(kGermanPhoneBookLocale, "German (German Phone Book)", "DEP", "de_DE@collation=phonebook");
      }
    }
    // By name, case-sensitive, in the collation of English.
    UErrorCode status = U_ZERO_ERROR;
    UCollator* coll = ucol_open("en", &status);
    std::vector<const TNlsLocale*> sorted;
    for (auto& l : owned) sorted.push_back(l.get());
    // Without an English collator, names compare as bytes.
    std::stable_sort(sorted.begin(), sorted.end(), [coll](const TNlsLocale* a, const TNlsLocale* b) {
      if (!coll) return a->LocaleName() < b->LocaleName();
      UErrorCode st = U_ZERO_ERROR;
      return ucol_strcollUTF8(coll, a->LocaleName().data(), int32_t(a->LocaleName().size()),
                              b->LocaleName().data(), int32_t(b->LocaleName().size()), &st) == UCOL_LESS;
    });
    if (coll) ucol_close(coll);
    // ANSI Standard is added after sorted was filled, so it stays out of the sort and is placed
    // first in ordered.
    Add(kAnsiStandardLocale, "ANSI Standard", "ANSI", "");
    ordered.push_back(owned.back().get());
    ordered.insert(ordered.end(), sorted.begin(), sorted.end());
  }

  void Add(std::uint32_t id, std::string name, std::string abbrev, std::string icu_name) {
    owned.push_back(std::make_unique<TNlsLocale>(id, std::move(name), std::move(abbrev), std::move(icu_name)));
    // emplace keeps the first locale added under a repeated identifier.
    by_id.emplace(id, owned.back().get());
  }
};

const TLocaleList& List() {
  // A function-local static: built once, on the first lookup from any thread, with thread-safe
  // initialization.
  static const TLocaleList list;
  return list;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Folds byte by byte with std::tolower of the C locale in force.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ---------------------------------------------------------------------------

std::uint8_t TSortOrder::NextHigher(std::uint8_t c) const noexcept {
  const TNlsLocale& locale = LocaleOrAnsi(LocaleID);
  // Scans up from c's position for the first byte that does not collate equal to c and returns
  // Table[255] when there is none; a byte not found starts the scan at 0. With ANSI Standard,
  // Table is the identity and CompareChar compares bytes, so NextHigher(65) is 66.
  std::size_t i = std::find(Table.begin(), Table.end(), c) - Table.begin();
  if (i == Table.size()) i = 0;
  for (++i; i < Table.size(); ++i) {
    if (locale.CompareChar(Table[i], c) != 0) return Table[i];
  }
  return Table[255];
}

std::uint8_t TSortOrder::NextLower(std::uint8_t c) const noexcept {
  const TNlsLocale& locale = LocaleOrAnsi(LocaleID);
  // Scans down from c's position; when no lower byte collates differently it returns Table[0], so
  // with ANSI Standard NextLower(0) is 0.
  std::size_t i = std::find(Table.begin(), Table.end(), c) - Table.begin();
  if (i == Table.size()) i = 0;
  while (i-- > 0) {
    if (locale.CompareChar(Table[i], c) != 0) return Table[i];
  }
  return Table[0];
}

TNlsLocale::TNlsLocale(std::uint32_t id, std::string name, std::string abbrev, std::string icu_name)
    : id_(id), name_(std::move(name)), abbrev_(std::move(abbrev)), icu_name_(std::move(icu_name)) {}

TNlsLocale::~TNlsLocale() {
  // Either collator may be null when ICU could not open it.
  if (collator_cs_) ucol_close(collator_cs_);
  if (collator_ci_) ucol_close(collator_ci_);
}

UCollator* TNlsLocale::Collator(bool case_insensitive) const {
  // Both collators are opened together on the first call from any thread. Primary strength ignores
  // accents and case; the case-sensitive one adds the case level, which brings case back without
  // accents. A collator that fails stays null, and callers then compare bytes.
  std::call_once(collator_once_, [this] {
    auto open = [this](bool case_level) -> UCollator* {
      UErrorCode status = U_ZERO_ERROR;
      UCollator* c = ucol_open(icu_name_.c_str(), &status);
      if (U_FAILURE(status)) return nullptr;
      ucol_setStrength(c, UCOL_PRIMARY);
      ucol_setAttribute(c, UCOL_CASE_LEVEL, case_level ? UCOL_ON : UCOL_OFF, &status);
      ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
      return c;
    };
    collator_cs_ = open(true);
    collator_ci_ = open(false);
  });
  return case_insensitive ? collator_ci_ : collator_cs_;
}

int TNlsLocale::CollatorCompare(UCollator* coll, const char* a, std::size_t la, const char* b,
                                std::size_t lb) const {
  const TCodePage& cp = AnsiCodePage();
  TUtf16Buffer ua(cp, a, la), ub(cp, b, lb);
  // Both strings are decoded through the current ANSI code page; ucol_strcoll's less, equal or
  // greater result is folded to -1, 0 or 1.
  return Sign(static_cast<int>(ucol_strcoll(coll, ua.data(), ua.length(), ub.data(), ub.length())));
}

namespace {

// The comparison of two strings of simple characters by the weight tables:
// primary weights first (ignorables skipped), then, with the case level, the
// case weights of the characters that have a primary weight.
int FastCompare(const std::array<std::uint16_t, 256>& primary, const std::array<std::uint8_t, 256>* case_weight,
                const std::uint8_t* a, std::size_t la, const std::uint8_t* b, std::size_t lb) noexcept {
  // by_case keeps the first case difference but decides only when the primary weights and the
  // lengths agree: "ab" against "Ab" is decided by case, while "ab" against "Ac" is decided by b
  // before c.
  int by_case = 0;
  std::size_t i = 0, j = 0;
  for (;;) {
    while (i < la && primary[a[i]] == 0) ++i;
    while (j < lb && primary[b[j]] == 0) ++j;
    if (i == la || j == lb) break;
    const std::uint16_t pa = primary[a[i]], pb = primary[b[j]];
    if (pa != pb) return pa < pb ? -1 : 1;
    if (by_case == 0 && case_weight) {
      const std::uint8_t ca = (*case_weight)[a[i]], cb = (*case_weight)[b[j]];
      if (ca != cb) by_case = ca < cb ? -1 : 1;
    }
    ++i, ++j;
  }
  // When one string runs out of non-ignorable characters first, it sorts first, whatever the case
  // weights; ignorables left at the end of a string do not count.
  if (i < la) return 1;
  if (j < lb) return -1;
  return by_case;
}

bool AllSimple(const std::array<bool, 256>& simple, const char* s, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i)
    if (!simple[static_cast<std::uint8_t>(s[i])]) return false;
  return true;
}

}  // namespace

void TNlsLocale::BuildFastOrder(UCollator* coll, bool case_level, const TCodePage& cp,
                                const std::array<std::uint8_t, 256>& upper, TFastOrder& order) const {
  // Starts from a default TFastOrder, and usable is set only at the end, so every early return
  // leaves an order Compare does not use.
  order = TFastOrder{};
  UErrorCode status = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  // The trailing true also collects prefix contractions.
  ucol_getContractionsAndExpansions(coll, contractions, expansions, true, &status);
  // Every character that takes part in a contraction goes to ICU.
  USet* in_contraction = uset_openEmpty();
  // An item of the contraction set is either a code-point range (uset_getItem returns 0) or a
  // string, all of whose code units are marked; a failing item stops the loop and the whole build.
  for (int32_t i = 0, n = uset_getItemCount(contractions); U_SUCCESS(status) && i < n; ++i) {
    UChar32 start, end;
    UChar text[64];
    UErrorCode st = U_ZERO_ERROR;
    int32_t len = uset_getItem(contractions, i, &start, &end, text, 64, &st);
    if (len == 0) {
      uset_addRange(in_contraction, start, end);
    } else if (U_SUCCESS(st)) {
      for (int32_t k = 0; k < len; ++k) uset_add(in_contraction, text[k]);
    } else {
      status = st;
    }
  }
  std::array<std::string, 256> primary_key, case_key;
  // Byte 0 is never simple; a byte is simple only when it decodes below U+0080, is not an
  // expansion and takes no part in a contraction. Every other byte is left to ICU.
  for (int b = 1; b < 256 && U_SUCCESS(status); ++b) {
    const UChar c = cp.CharOfByte(static_cast<std::uint8_t>(b));
    if (c >= 0x80 || uset_contains(expansions, c) || uset_contains(in_contraction, c)) continue;
    std::uint8_t key[64];
    int32_t n = ucol_getSortKey(coll, &c, 1, key, sizeof key);
    // A sort key that does not fit the 64-byte buffer leaves the byte to ICU.
    if (n <= 0 || n > static_cast<int32_t>(sizeof key)) continue;
    // Sort key: primary weights, 01, case weights (case level only), 00.
    int32_t p = 0;
    while (p < n && key[p] > 1) ++p;
    // Bytes above 01, up to the first level separator, are the primary part; an empty primary part
    // marks an ignorable character.
    primary_key[b].assign(reinterpret_cast<const char*>(key), p);
    int32_t q = p < n && key[p] == 1 ? p + 1 : p;
    int32_t e = q;
    while (e < n && key[e] > 1) ++e;
    // The run after the separator is taken as the case weights; a collator without the case level
    // gives an empty case key.
    case_key[b].assign(reinterpret_cast<const char*>(key + q), e - q);
    order.simple[b] = true;
  }
  uset_close(contractions);
  uset_close(expansions);
  uset_close(in_contraction);
  if (U_FAILURE(status)) return;
  // Ranks of the distinct weights (0 for an ignorable character).
  auto ranks = [&](const std::array<std::string, 256>& keys, auto& out, bool zero_for_empty) {
    std::vector<std::string> distinct;
    for (int b = 0; b < 256; ++b)
      if (order.simple[b] && !(zero_for_empty && keys[b].empty())) distinct.push_back(keys[b]);
    std::sort(distinct.begin(), distinct.end(), [](const std::string& x, const std::string& y) {
      return std::memcmp(x.data(), y.data(), std::min(x.size(), y.size())) < 0 ||
             (std::memcmp(x.data(), y.data(), std::min(x.size(), y.size())) == 0 && x.size() < y.size());
    });
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() > 250) return false;
    for (int b = 0; b < 256; ++b) {
      if (!order.simple[b] || (zero_for_empty && keys[b].empty())) continue;
      out[b] = static_cast<std::remove_reference_t<decltype(out[b])>>(
          std::lower_bound(distinct.begin(), distinct.end(), keys[b], [](const std::string& x, const std::string& y) {
            return std::memcmp(x.data(), y.data(), std::min(x.size(), y.size())) < 0 ||
                   (std::memcmp(x.data(), y.data(), std::min(x.size(), y.size())) == 0 && x.size() < y.size());
          }) - distinct.begin() + 1);
    }
    return true;
  };
  if (!ranks(primary_key, order.primary, true) || !ranks(case_key, order.case_weight, false)) return;

  // The tables must agree with ICU: every pair of simple characters and
  // strings of them that differ in order, case and ignorables.
  std::vector<std::uint8_t> alphabet;
  for (int b = 1; b < 256; ++b)
    if (order.simple[b]) alphabet.push_back(static_cast<std::uint8_t>(b));
  // A code page with no simple byte gets no fast order.
  if (alphabet.empty()) return;
  // The case-level build compares with case weights and the other without, as Compare chooses.
  const auto* cw = case_level ? &order.case_weight : nullptr;
  auto agrees = [&](const std::string& x, const std::string& y) {
    const int fast = FastCompare(order.primary, cw, reinterpret_cast<const std::uint8_t*>(x.data()), x.size(),
                                 reinterpret_cast<const std::uint8_t*>(y.data()), y.size());
    return fast == CollatorCompare(coll, x.data(), x.size(), y.data(), y.size());
  };
  // First, every ordered pair of single simple characters must give ICU's result.
  for (std::uint8_t x : alphabet)
    for (std::uint8_t y : alphabet)
      if (!agrees(std::string(1, char(x)), std::string(1, char(y)))) return;
  // The fixed seed makes the 4000 random checks the same in every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 4000; ++round) {
    // Each round builds a string of 1 to 6 simple characters and a variant: one character
    // replaced, one inserted, the whole string upper-cased, or a shorter prefix, which may be
    // empty; both orders of each pair must agree.
    std::string x(1 + rng() % 6, ' ');
    for (char& c : x) c = static_cast<char>(alphabet[rng() % alphabet.size()]);
    std::string y = x;
    switch (round % 4) {
      case 0: y[rng() % y.size()] = static_cast<char>(alphabet[rng() % alphabet.size()]); break;
      case 1: y.insert(rng() % (y.size() + 1), 1, static_cast<char>(alphabet[rng() % alphabet.size()])); break;
      case 2: for (char& c : y) c = static_cast<char>(upper[static_cast<std::uint8_t>(c)]); break;
      default: y.resize(rng() % y.size()); break;
    }
    if (!agrees(x, y) || !agrees(y, x)) return;
  }
  // Reached only when every check agreed with ICU.
  order.usable = true;
}

int TNlsLocale::Compare(std::string_view a, std::string_view b, bool case_insensitive,
                        std::size_t max_length) const {
  // Both lengths are cut and stopped at a zero byte before any path is chosen.
  std::size_t la = EffectiveLength(a, max_length), lb = EffectiveLength(b, max_length);
  if (id_ != kAnsiStandardLocale) {
    if (UCollator* coll = Collator(case_insensitive)) {
      // Tables() also builds the fast orders for the current code page on first use; fast is
      // indexed by case_insensitive.
      const TFastOrder& fast = Tables().fast[case_insensitive];
      // A single non-simple byte in either cut string sends the whole comparison to ICU.
      if (fast.usable && AllSimple(fast.simple, a.data(), la) && AllSimple(fast.simple, b.data(), lb)) {
        return FastCompare(fast.primary, case_insensitive ? nullptr : &fast.case_weight,
                           reinterpret_cast<const std::uint8_t*>(a.data()), la,
                           reinterpret_cast<const std::uint8_t*>(b.data()), lb);
      }
      return CollatorCompare(coll, a.data(), la, b.data(), lb);
    }
  }
  // Byte path, for ANSI Standard or a locale whose collator did not open. Case-insensitive
  // compares the upper-case images, so "abc" against "ABD" gives -1 when a, b, c upper-case to A,
  // B, C; an equal shorter string sorts first, so "ab" comes before "abc".
  const auto& t = Tables();
  std::size_t n = std::min(la, lb);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t x = static_cast<std::uint8_t>(a[i]), y = static_cast<std::uint8_t>(b[i]);
    if (case_insensitive) x = t.upper[x], y = t.upper[y];
    if (x != y) return x < y ? -1 : 1;
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

int TNlsLocale::CompareChar(std::uint8_t a, std::uint8_t b) const {
  if (id_ != kAnsiStandardLocale) {
    // Always the case-sensitive collator: bytes differing only in accent compare equal, bytes
    // differing in case do not.
    if (UCollator* coll = Collator(false)) {
      char x = static_cast<char>(a), y = static_cast<char>(b);
      return CollatorCompare(coll, &x, 1, &y, 1);
    }
  }
  return a == b ? 0 : (a < b ? -1 : 1);
}

const TNlsLocale::TCaseTables& TNlsLocale::Tables() const noexcept {
  const TCodePage& cp = AnsiCodePage();
  const TCaseTables* t = tables_.load(std::memory_order_acquire);
  // Lock-free path: the last tables are reused while the ANSI code page is the same object; any
  // other code page goes through BuildTables.
  if (t && t->code_page == &cp) return *t;
  return BuildTables(cp);
}

const TNlsLocale::TCaseTables& TNlsLocale::BuildTables(const TCodePage& cp) const {
  // Under build_lock_, tables already built for this code page are reused first, so switching back
  // to an earlier code page costs no rebuild; built tables are kept until the locale is destroyed.
  std::lock_guard lock(build_lock_);
  for (const auto& t : all_tables_) {
    if (t->code_page == &cp) {
      tables_.store(t.get(), std::memory_order_release);
      return *t;
    }
  }
  auto t = std::make_unique<TCaseTables>();
  t->code_page = &cp;
  // An empty ICU name gives ICU's root casing rules.
  const char* icu_locale = icu_name_.empty() ? "" : icu_name_.c_str();
  for (int b = 0; b < 256; ++b) {
    UChar c = cp.CharOfByte(static_cast<std::uint8_t>(b));
    auto map = [&](bool upper) -> std::uint8_t {
      UChar out[4];
      UErrorCode status = U_ZERO_ERROR;
      int32_t n = upper ? u_strToUpper(out, 4, &c, 1, icu_locale, &status)
                        : u_strToLower(out, 4, &c, 1, icu_locale, &status);
      std::uint8_t mapped;
      // A one-to-one result is used when it has a byte in the code page; otherwise the byte maps
      // to itself, so casing never yields a byte outside the page.
      if (U_SUCCESS(status) && n == 1) return cp.ByteOfChar(out[0], mapped) ? mapped : static_cast<std::uint8_t>(b);
      // Expanding mappings (sharp s): the simple one-to-one mapping when the
      // code page has it, else the character itself.
      UChar simple = upper ? static_cast<UChar>(u_toupper(c)) : static_cast<UChar>(u_tolower(c));
      return cp.ByteOfChar(simple, mapped) ? mapped : static_cast<std::uint8_t>(b);
    };
    t->upper[b] = map(true);
    t->lower[b] = map(false);
  }
  if (id_ != kAnsiStandardLocale) {
    for (bool ci : {false, true})
      if (UCollator* coll = Collator(ci)) BuildFastOrder(coll, !ci, cp, t->upper, t->fast[ci]);
  }
  all_tables_.push_back(std::move(t));
  // Published only after the tables are complete, with a release store that pairs with the acquire
  // load in Tables.
  tables_.store(all_tables_.back().get(), std::memory_order_release);
  return *all_tables_.back();
}

void TNlsLocale::UpperCase(char* s, std::size_t length) const noexcept {
  // Casing uses the tables of the ANSI code page in force at the call.
  const auto& t = Tables();
  for (std::size_t i = 0; i < length && s[i] != 0; ++i) s[i] = static_cast<char>(t.upper[static_cast<std::uint8_t>(s[i])]);
}

void TNlsLocale::LowerCase(char* s, std::size_t length) const noexcept {
  const auto& t = Tables();
  for (std::size_t i = 0; i < length && s[i] != 0; ++i) s[i] = static_cast<char>(t.lower[static_cast<std::uint8_t>(s[i])]);
}

const TSortOrder& TNlsLocale::SortOrder() const {
  const TCodePage& cp = AnsiCodePage();
  const TSortOrder* s = sort_order_.load(std::memory_order_acquire);
  // ANSI Standard's order is the identity and serves every code page; other locales build a new
  // order when the code page changes and keep the old one alive.
  if (s && (id_ == kAnsiStandardLocale || sort_order_code_page_ == &cp)) return *s;
  std::lock_guard lock(build_lock_);
  s = sort_order_.load(std::memory_order_relaxed);
  // Checked again under the lock, so two threads that both missed build only one order.
  if (s && (id_ == kAnsiStandardLocale || sort_order_code_page_ == &cp)) return *s;
  auto order = std::make_unique<TSortOrder>();
  order->LocaleID = id_;
  // Starts from the identity; bytes 0 to 31 stay in place and only bytes 32 to 255 are sorted by
  // CompareChar. The sort is stable, so bytes that collate equal keep byte order, the lower byte
  // first.
  for (int i = 0; i < 256; ++i) order->Table[i] = static_cast<std::uint8_t>(i);
  if (id_ != kAnsiStandardLocale) {
    std::stable_sort(order->Table.begin() + 32, order->Table.end(),
                     [this](std::uint8_t a, std::uint8_t b) { return CompareChar(a, b) < 0; });
  }
  all_sort_orders_.push_back(std::move(order));
  // Written under the lock, before the release store that publishes the order.
  sort_order_code_page_ = &cp;
  sort_order_.store(all_sort_orders_.back().get(), std::memory_order_release);
  return *all_sort_orders_.back();
}

// ---------------------------------------------------------------------------

const std::vector<const TNlsLocale*>& SystemLocales() { return List().ordered; }

const TNlsLocale* FindLocale(std::uint32_t id) noexcept {
  const auto& by_id = List().by_id;
  auto it = by_id.find(id);
  return it == by_id.end() ? nullptr : it->second;
}

// ordered always begins with ANSI Standard, so front() always has an entry.
const TNlsLocale& AnsiLocale() noexcept { return *List().ordered.front(); }

const TNlsLocale& LocaleOrAnsi(std::uint32_t id) noexcept {
  const TNlsLocale* l = FindLocale(id);
  return l ? *l : AnsiLocale();
}

bool IsLocaleAvailable(std::uint32_t id) noexcept { return id == kAnsiStandardLocale || FindLocale(id) != nullptr; }

std::uint32_t LocaleNameToID(std::string_view name) noexcept {
  for (const TNlsLocale* l : List().ordered) {
    if (EqualsIgnoreCase(l->LocaleName(), name)) return l->LocaleID();
  }
  return 0;
}

std::string LocaleIDToName(std::uint32_t id) {
  const TNlsLocale* l = FindLocale(id);
  // An unknown identifier gives an empty name.
  return l ? l->LocaleName() : std::string();
}

}  // namespace gavrix::platform
