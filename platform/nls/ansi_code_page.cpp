/*
 * Builds TAnsiCodePage tables from ICU single-byte converters, keeps every built page in a
 * process-wide registry keyed by converter name, and tracks the current page in an atomic pointer.
 * Find normalizes the name, then looks up or builds the page under one mutex; Select stores a
 * found page; Current reads the pointer and uses Windows-1252 until something is selected.
 */
#include "platform/nls/ansi_code_page.h"

#include <unicode/ucnv.h>

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>

namespace gavrix::platform {

// A friend of TAnsiCodePage, so it can fill the private tables.
struct TAnsiCodePageBuilder {
  // Builds the tables from ICU's converter; null when it is missing or not a
  // single-byte converter.
  static std::unique_ptr<TAnsiCodePage> Build(const std::string& converter_name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(converter_name.c_str(), &status);
    if (U_FAILURE(status) || cnv == nullptr) return nullptr;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> guard(cnv, &ucnv_close);
    if (ucnv_getMaxCharSize(cnv) != 1) return nullptr;

    auto page = std::make_unique<TAnsiCodePage>(ucnv_getName(cnv, &status));
    page->from_utf16_ = std::make_unique<std::uint8_t[]>(65536);
    // Each byte is decoded alone, with the stop callback, so an unmapped byte fails instead of
    // becoming a substitute character.
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      UChar out[4];
      status = U_ZERO_ERROR;
      ucnv_reset(cnv);
      ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
      int32_t n = ucnv_toUChars(cnv, out, 4, &in, 1, &status);
      char16_t c = (U_SUCCESS(status) && n == 1) ? static_cast<char16_t>(out[0]) : char16_t(0xFFFF);
      // A byte keeps its own value as code point when decoding fails, gives U+FFFD, gives zero
      // (for any byte but 0), or gives a character an earlier byte already took; this keeps both
      // tables one to one.
      if (c == 0xFFFF || c == 0xFFFD || (b != 0 && c == 0) || page->from_utf16_[c] != 0) {
        c = static_cast<char16_t>(b);  // unmapped byte: keep it as its own code point
      }
      page->to_utf16_[b] = c;
      // Code points that no byte reaches keep entry 0, which FromUtf16 reads as "no byte" for
      // every code point but U+0000.
      page->from_utf16_[c] = static_cast<std::uint8_t>(b);
    }
    return page;
  }
};

namespace {

std::mutex registry_lock;
std::map<std::string, std::unique_ptr<TAnsiCodePage>>& Registry() {
  static std::map<std::string, std::unique_ptr<TAnsiCodePage>> registry;
  return registry;
}

std::string ConverterName(std::string_view name) {
  bool numeric = !name.empty();
  for (char c : name) numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
  // A name of digits only becomes a converter name: "850" becomes "windows-850"; an empty name is
  // not numeric and passes through unchanged.
  if (numeric) return "windows-" + std::string(name);
  return std::string(name);
}

const TAnsiCodePage& Windows1252() {
  // Found on first use and held in a function-local static.
  static const TAnsiCodePage* page = TAnsiCodePage::Find("windows-1252");
  return *page;
}

std::atomic<const TAnsiCodePage*> current{nullptr};

}  // namespace

const TAnsiCodePage* TAnsiCodePage::Find(std::string_view name) {
  std::string key = ConverterName(name);
  std::lock_guard lock(registry_lock);
  auto& registry = Registry();
  // Keyed by the normalized name, so "1252" and "windows-1252" share one entry, while other
  // aliases of the same converter get entries of their own.
  if (auto it = registry.find(key); it != registry.end()) return it->second.get();
  auto page = TAnsiCodePageBuilder::Build(key);
  // Unknown names are not cached, so each later request asks ICU again.
  if (!page) return nullptr;
  const TAnsiCodePage* result = page.get();
  registry.emplace(key, std::move(page));
  return result;
}

const TAnsiCodePage& TAnsiCodePage::Current() noexcept {
  // The acquire load pairs with the release store in Select, so the tables of a newly selected
  // page are fully visible.
  const TAnsiCodePage* page = current.load(std::memory_order_acquire);
  return page ? *page : Windows1252();
}

bool TAnsiCodePage::Select(std::string_view name) {
  const TAnsiCodePage* page = Find(name);
  if (!page) return false;
  current.store(page, std::memory_order_release);
  return true;
}

std::u16string TAnsiCodePage::Decode(std::string_view ansi) const {
  std::u16string out(ansi.size(), u'\0');
  // One char16_t per byte and no byte dropped, so the output length equals the input length.
  for (std::size_t i = 0; i < ansi.size(); ++i) out[i] = to_utf16_[static_cast<std::uint8_t>(ansi[i])];
  return out;
}

std::string TAnsiCodePage::Encode(std::u16string_view text, char replacement) const {
  std::string out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint8_t b;
    // Each code unit without a byte is replaced one for one, so the output length equals the input
    // length.
    out[i] = FromUtf16(text[i], b) ? static_cast<char>(b) : replacement;
  }
  return out;
}

}  // namespace gavrix::platform
