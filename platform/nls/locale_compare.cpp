/*
 * Forwards each string primitive to the TNlsLocale for the identifier through LocaleOrAnsi, so an
 * identifier not in the list is served by ANSI Standard.
 */
#include "platform/nls/locale_compare.h"

#include "platform/nls/nls_locale.h"

namespace gavrix::platform {

int LocaleCompareStr(std::uint32_t locale_id, std::string_view a, std::string_view b, bool case_insensitive,
                     std::size_t max_length) {
  // Zero bytes and max_length are handled inside TNlsLocale::Compare.
  return LocaleOrAnsi(locale_id).Compare(a, b, case_insensitive, max_length);
}

int LocaleCompareChar(std::uint32_t locale_id, std::uint8_t a, std::uint8_t b) {
  return LocaleOrAnsi(locale_id).CompareChar(a, b);
}

void LocaleUpperCase(std::uint32_t locale_id, char* s, std::size_t length) noexcept {
  LocaleOrAnsi(locale_id).UpperCase(s, length);
}

void LocaleLowerCase(std::uint32_t locale_id, char* s, std::size_t length) noexcept {
  LocaleOrAnsi(locale_id).LowerCase(s, length);
}

}  // namespace gavrix::platform
