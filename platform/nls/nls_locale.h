// The locales of the national-language layer, backed by ICU.
//
// The locale list holds every ICU locale that carries a Windows locale
// identifier (LCID) of a specific locale (non-zero sublanguage), once per
// identifier, with its English display name and a three-letter abbreviation;
// the German phone-book entry 66567 "German (German Phone Book)" "DEP" (ICU's
// phone-book collation) follows German (Germany); the list is sorted by name
// and "ANSI Standard" (identifier 0, "ANSI") is always entry 0.
//
// A TNlsLocale compares strings of the ANSI code page (AnsiCodePage()):
//   identifier 0  unsigned bytes; case folding by the code page's upper-casing;
//   otherwise     an ICU collator of primary strength (accents ignored) with
//                 the case level on (case significant) or off (case ignored).
// Strings made only of characters that the collator maps to a single
// collation element (no expansion, in no contraction; plain ASCII in
// practice) compare through per-byte tables of primary and case weights
// derived from the collator, which is what ICU's comparison of such strings
// reduces to; the tables are checked against ICU when built and unused when
// any check disagrees. Other strings go to ICU.
// Casing maps character by character (simple case mapping, the locale's
// Turkic i rules included) and keeps a character whose mapping has no byte in
// the code page, so that a string keeps its length.
//
// Thread-safety: the list is built once, on first use, and read-only after.
// Collators are opened once per locale (std::call_once) and only used through
// ICU's thread-safe const calls; case tables and the sort-order table are
// built once per locale and code page under a lock and never freed while the
// process runs, so concurrent readers need no locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct UCollator;

namespace gavrix::platform {

class TCodePage;

inline constexpr std::uint32_t kAnsiStandardLocale = 0;
inline constexpr std::uint32_t kGermanPhoneBookLocale = 66567;  // 0x10407

// The 256-byte collation order table of a locale with its neighbour lookups.
struct TSortOrder {
  std::array<std::uint8_t, 256> Table{};  // entry 0 the lowest character, 255 the highest
  std::uint8_t Lowest() const noexcept { return Table[0]; }
  std::uint8_t Highest() const noexcept { return Table[255]; }
  // The first character above (below) c that does not compare equal to it.
  std::uint8_t NextHigher(std::uint8_t c) const noexcept;
  std::uint8_t NextLower(std::uint8_t c) const noexcept;

  std::uint32_t LocaleID = 0;
};

class TNlsLocale {
 public:
  TNlsLocale(std::uint32_t id, std::string name, std::string abbrev, std::string icu_name);
  ~TNlsLocale();
  TNlsLocale(const TNlsLocale&) = delete;
  TNlsLocale& operator=(const TNlsLocale&) = delete;

  std::uint32_t LocaleID() const noexcept { return id_; }
  const std::string& LocaleName() const noexcept { return name_; }
  const std::string& LocaleAbbrev() const noexcept { return abbrev_; }
  const std::string& IcuName() const noexcept { return icu_name_; }

  // Compares two strings: each ends at its first zero byte, at the end of its
  // view, or after max_length bytes (0 = no limit). Result -1, 0 or 1.
  int Compare(std::string_view a, std::string_view b, bool case_insensitive, std::size_t max_length = 0) const;
  int CompareChar(std::uint8_t a, std::uint8_t b) const;
  // In place, up to the first zero byte; the length never changes.
  void UpperCase(char* s, std::size_t length) const noexcept;
  void LowerCase(char* s, std::size_t length) const noexcept;
  std::uint8_t Upper(std::uint8_t c) const noexcept { return Tables().upper[c]; }

  const TSortOrder& SortOrder() const;

 private:
  // Per-byte collation weights for the fast comparison.
  struct TFastOrder {
    bool usable = false;
    std::array<bool, 256> simple{};            // the byte's character has one collation element
    std::array<std::uint16_t, 256> primary{};  // rank of its primary weight, 0 = ignorable
    std::array<std::uint8_t, 256> case_weight{};
  };
  struct TCaseTables {
    const TCodePage* code_page;
    std::array<std::uint8_t, 256> upper, lower;
    TFastOrder fast[2];  // [case_insensitive]
  };
  const TCaseTables& Tables() const noexcept;
  const TCaseTables& BuildTables(const TCodePage& cp) const;
  UCollator* Collator(bool case_insensitive) const;
  int CollatorCompare(UCollator* coll, const char* a, std::size_t la, const char* b, std::size_t lb) const;
  void BuildFastOrder(UCollator* coll, bool case_level, const TCodePage& cp,
                      const std::array<std::uint8_t, 256>& upper, TFastOrder& order) const;

  std::uint32_t id_;
  std::string name_, abbrev_, icu_name_;

  mutable std::once_flag collator_once_;
  mutable UCollator* collator_cs_ = nullptr;
  mutable UCollator* collator_ci_ = nullptr;

  mutable std::mutex build_lock_;
  mutable std::atomic<const TCaseTables*> tables_{nullptr};
  mutable std::vector<std::unique_ptr<TCaseTables>> all_tables_;
  mutable std::atomic<const TSortOrder*> sort_order_{nullptr};
  mutable std::vector<std::unique_ptr<TSortOrder>> all_sort_orders_;
  mutable const TCodePage* sort_order_code_page_ = nullptr;
};

// The locale list: entry 0 "ANSI Standard", then by name.
const std::vector<const TNlsLocale*>& SystemLocales();
// The locale with this identifier, or null when the list has none.
const TNlsLocale* FindLocale(std::uint32_t id) noexcept;
// The "ANSI Standard" locale.
const TNlsLocale& AnsiLocale() noexcept;
// The locale for an identifier, "ANSI Standard" when it is not in the list.
const TNlsLocale& LocaleOrAnsi(std::uint32_t id) noexcept;
// True for 0 and for every identifier of the list.
bool IsLocaleAvailable(std::uint32_t id) noexcept;
// Case-insensitive lookup by name; 0 when not found.
std::uint32_t LocaleNameToID(std::string_view name) noexcept;
// The name of an identifier; empty when not found.
std::string LocaleIDToName(std::uint32_t id);

}  // namespace gavrix::platform
