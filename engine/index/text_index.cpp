/*
 * Orders strings case-insensitively in a locale, splits texts into words, and keeps a B-tree of
 * text keys in step with record texts. TokenizeText gathers words in a std::set ordered by TLess
 * and moves them into a TLocaleStringList, whose vector stays sorted so lookups are binary
 * searches. TTextIndex turns each word into one key per (field, word, record id) through the
 * tree's key object, and inserts, deletes, diffs or range-scans those keys. Its stop words form a
 * TLocaleStringList in the key's locale, and that locale id is also the one used for tokenizing.
 */
#include "engine/index/text_index.h"

#include <algorithm>

#include "engine/core/data_engine.h"
#include "platform/nls/locale_compare.h"

namespace gavrix {

// --- TLocaleStringList ------------------------------------------------------------

bool TLocaleStringList::TLess::operator()(std::string_view a, std::string_view b) const {
  // Only a negative comparison counts as less, so strings comparing equal are equivalent and the
  // set and lower_bound treat them as a single entry.
  return platform::LocaleCompareStr(locale_id, a, b, true) < 0;
}

TLocaleStringList::TLocaleStringList(TSet&& sorted) : locale_id_(sorted.key_comp().locale_id) {
  // Extracting begin() each time moves the strings out in ascending order, so strings_ ends up
  // sorted by the same TLess.
  strings_.reserve(sorted.size());
  while (!sorted.empty()) strings_.push_back(std::move(sorted.extract(sorted.begin()).value()));
}

// lower_bound needs strings_ sorted by this same TLess; the index is where s is or where it would
// be inserted.
std::size_t TLocaleStringList::LowerBound(std::string_view s) const {
  auto it = std::lower_bound(strings_.begin(), strings_.end(), s, TLess{locale_id_});
  return static_cast<std::size_t>(it - strings_.begin());
}

bool TLocaleStringList::Add(std::string_view s) {
  std::size_t i = LowerBound(s);
  if (i < strings_.size() && platform::LocaleCompareStr(locale_id_, strings_[i], s, true) == 0) return false;
  // Inserting at the lower bound keeps the vector sorted and unique.
  strings_.insert(strings_.begin() + static_cast<std::ptrdiff_t>(i), std::string(s));
  return true;
}

bool TLocaleStringList::Contains(std::string_view s) const {
  std::size_t i = LowerBound(s);
  return i < strings_.size() && platform::LocaleCompareStr(locale_id_, strings_[i], s, true) == 0;
}

bool TLocaleStringList::Remove(std::string_view s) {
  std::size_t i = LowerBound(s);
  if (i >= strings_.size() || platform::LocaleCompareStr(locale_id_, strings_[i], s, true) != 0) return false;
  strings_.erase(strings_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

// --- Tokenizer ----------------------------------------------------------------------

TLocaleStringList TokenizeText(std::string_view text, bool wildcards, const TTextIndexParams& params,
                               std::uint32_t locale_id) {
  const TEngineHooks& hooks = Engine().Hooks;
  std::string filtered;
  if (hooks.TextIndexFilter) {
    // filtered owns the rewritten text, so text can view it through the whole scan; if the filter
    // throws, text still views the original.
    try {
      filtered = hooks.TextIndexFilter(text);
      text = filtered;
    } catch (...) {
      // A failing filter leaves the text as it is.
    }
  }
  // A set keeps each different word once as the text is scanned (a vector
  // insert per word would make a large text quadratic).
  TLocaleStringList::TSet words(TLocaleStringList::TLess{locale_id});
  std::string word;
  // Consecutive space characters leave word empty and add nothing; a throwing token filter counts
  // as acceptance; the word is cleared whether accepted or not, and the set keeps the first of
  // equal words.
  auto finish = [&] {
    if (word.empty()) return;
    bool accepted = true;
    if (hooks.TextIndexTokenFilter) {
      try {
        accepted = hooks.TextIndexTokenFilter(word);
      } catch (...) {
        accepted = true;
      }
    }
    if (accepted) words.insert(word);
    word.clear();
  };
  for (char ch : text) {
    const auto c = static_cast<std::uint8_t>(ch);
    // With wildcards a "*" never ends a word, even when it is in SpaceChars, and joins it even
    // when it is not an include character.
    const bool star = wildcards && c == '*';
    if (CharSetContains(params.SpaceChars, c) && !star) {
      finish();
      continue;
    }
    // Bytes past the length limit, or outside IncludeChars, are dropped without ending the word,
    // so a long run of letters gives one word cut to kTextWordLength.
    if ((star || CharSetContains(params.IncludeChars, c)) && word.size() < kTextWordLength) word += ch;
  }
  finish();
  return TLocaleStringList(std::move(words));
}

// --- TTextIndex -----------------------------------------------------------------------

TTextIndex::TTextIndex(TBTree& tree, TTextIndexParams params)
    : tree_(tree), params_(std::move(params)), stop_words_(tree.Key().LocaleID()) {
  // Adding through Add collapses stop words that compare equal.
  for (const std::string& w : params_.StopWords) stop_words_.Add(w);
}

std::vector<std::string> TTextIndex::KeyWords(std::string_view text) const {
  TLocaleStringList words = TokenizeText(text, false, params_, stop_words_.LocaleID());
  std::vector<std::string> result;
  result.reserve(words.size());
  for (const std::string& w : words.Strings())
    if (!IsStopWord(w)) result.push_back(w);
  return result;
}

void TTextIndex::InsertText(std::int16_t field, std::string_view text, std::int32_t record_id,
                            std::uint32_t record_number) {
  std::uint8_t key[kTextIndexKeyLength];
  // key is overwritten by BuildTextKey for each word, so one buffer serves all of them.
  for (const std::string& w : KeyWords(text)) {
    tree_.Key().BuildTextKey(field, w, record_id, key);
    tree_.InsertKey(key, record_number);
  }
}

void TTextIndex::DeleteText(std::int16_t field, std::string_view text, std::int32_t record_id) {
  std::uint8_t key[kTextIndexKeyLength];
  const TLocaleStringList words = TokenizeText(text, false, params_, stop_words_.LocaleID());
  for (const std::string& w : words.Strings()) {
    tree_.Key().BuildTextKey(field, w, record_id, key);
    // The existence check skips words with no key, such as stop words, which InsertText never
    // added.
    if (tree_.KeyExists(key)) tree_.DeleteKey(key);
  }
}

void TTextIndex::UpdateText(std::int16_t field, std::string_view old_text, std::int32_t old_record_id,
                            std::string_view new_text, std::int32_t new_record_id, std::uint32_t record_number) {
  const std::uint32_t locale = stop_words_.LocaleID();
  const TLocaleStringList old_words = TokenizeText(old_text, false, params_, locale);
  const TLocaleStringList new_words = TokenizeText(new_text, false, params_, locale);
  std::vector<bool> old_common(old_words.size()), new_common(new_words.size());
  // Keys hold the record id, so when it changes no key can be kept: every old key is deleted and
  // every new one inserted.
  if (old_record_id == new_record_id) {
    // Both lists are in the same order and hold each word once: one merge
    // pass finds the words they share.
    const auto& a = old_words.Strings();
    const auto& b = new_words.Strings();
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
      const int c = platform::LocaleCompareStr(locale, a[i], b[j], true);
      if (c < 0) {
        ++i;
      } else if (c > 0) {
        ++j;
      } else {
        // Words equal in the locale but of different lengths are not treated as shared, so their
        // old key is deleted and the new one inserted.
        if (a[i].size() == b[j].size()) old_common[i] = new_common[j] = true;
        ++i;
        ++j;
      }
    }
  }
  std::uint8_t key[kTextIndexKeyLength];
  for (std::size_t i = 0; i < old_words.size(); ++i) {
    const std::string& w = old_words.Strings()[i];
    // Stop words are skipped on both sides, as in InsertText.
    if (old_common[i] || IsStopWord(w)) continue;
    tree_.Key().BuildTextKey(field, w, old_record_id, key);
    if (tree_.KeyExists(key)) tree_.DeleteKey(key);
  }
  for (std::size_t j = 0; j < new_words.size(); ++j) {
    const std::string& w = new_words.Strings()[j];
    if (new_common[j] || IsStopWord(w)) continue;
    tree_.Key().BuildTextKey(field, w, new_record_id, key);
    tree_.InsertKey(key, record_number);
  }
}

std::vector<std::uint32_t> TTextIndex::Search(std::int16_t field, std::string_view term, bool wildcards) {
  // "mai*" with wildcards searches the prefix "mai"; without wildcards the "*" stays part of the
  // term.
  const bool prefix = wildcards && !term.empty() && term.back() == '*';
  if (prefix) term.remove_suffix(1);
  // The term is cut to the same length limit as tokenized words, so an over-long term still
  // matches the keys that were stored.
  term = term.substr(0, std::min(term.size(), kTextWordLength));
  const TIndexKey& k = tree_.Key();
  std::uint8_t low[kTextIndexKeyLength], high[kTextIndexKeyLength], entry[kTextIndexKeyLength];
  k.BuildTextKey(field, term, 0, low);
  std::copy(std::begin(low), std::end(low), std::begin(high));
  if (prefix) {
    // The key object fills the bytes from term.size() + 1 on with the lowest and highest values,
    // so the range holds every key of the field whose word starts with term.
    k.FillKeyLow(low, term.size() + 1);
    k.FillKeyHigh(high, term.size() + 1);
  } else {
    // For an exact word only the record id part varies, from all 0x00 to all 0xFF, which covers
    // every record holding that word.
    std::fill(low + kTextRecordIDOffset, low + kTextIndexKeyLength, 0x00);
    std::fill(high + kTextRecordIDOffset, high + kTextIndexKeyLength, 0xFF);
  }
  std::vector<std::uint32_t> records;
  for (auto p = tree_.SearchNearest(low, kTextIndexKeyLength); p; p = tree_.Next(p)) {
    std::uint32_t record = tree_.ReadEntry(p, entry);
    // Keys come back in ascending order, so the first entry above high ends the scan.
    if (k.CompareKeys(entry, high) > 0) break;
    records.push_back(record);
  }
  return records;
}

}  // namespace gavrix
