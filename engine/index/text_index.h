// The full-text index "Sys Text": words of string and MEMO fields, one key per
// (field, word, record).
//
// TokenizeText scans a text byte by byte: a space character ends the current
// word; any other byte joins the word when it is an include character (or "*"
// with wildcards) and the word holds fewer than 61 characters, and is dropped
// otherwise without ending the word. So with the default sets "don't" is the
// one word DONT and "e-mail" the two words E and MAIL. The engine's text
// filter may rewrite the text first and its token filter may reject words;
// an exception from either counts as "unchanged" / "accepted". The words come
// back as a TLocaleStringList: sorted and unique, case-insensitively in the
// table's locale (of words that compare equal, the first one in the text).
// A text of n words with d different ones takes O(n log d) comparisons and
// memory for the d words only, so a large MEMO costs no more than its words.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/btree.h"
#include "engine/index/text_index_params.h"

namespace gavrix {

// A sorted string list without duplicates, compared case-insensitively in a
// locale.
class TLocaleStringList {
 public:
  // The list's order: case-insensitive comparison in the locale.
  struct TLess {
    using is_transparent = void;
    std::uint32_t locale_id;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using TSet = std::set<std::string, TLess>;

  explicit TLocaleStringList(std::uint32_t locale_id = 0) : locale_id_(locale_id) {}
  // Takes over the strings of a set in the list's own order.
  explicit TLocaleStringList(TSet&& sorted);
  // False when an equal string is already there.
  bool Add(std::string_view s);
  bool Contains(std::string_view s) const;
  bool Remove(std::string_view s);
  const std::vector<std::string>& Strings() const noexcept { return strings_; }
  std::size_t size() const noexcept { return strings_.size(); }
  std::uint32_t LocaleID() const noexcept { return locale_id_; }

 private:
  std::size_t LowerBound(std::string_view s) const;
  std::uint32_t locale_id_;
  std::vector<std::string> strings_;
};

TLocaleStringList TokenizeText(std::string_view text, bool wildcards, const TTextIndexParams& params,
                               std::uint32_t locale_id);

// Maintenance and search of the full-text tree of one table.
class TTextIndex {
 public:
  TTextIndex(TBTree& tree, TTextIndexParams params);

  // The words of a text that have keys: tokenized, stop words left out.
  std::vector<std::string> KeyWords(std::string_view text) const;
  // The keys of the field's words for the record (stop words skipped).
  void InsertText(std::int16_t field, std::string_view text, std::int32_t record_id, std::uint32_t record_number);
  void DeleteText(std::int16_t field, std::string_view text, std::int32_t record_id);
  // Words of both texts (equal in the locale and of the same length) keep
  // their keys when the record keeps its RecordID; the others' keys go and
  // come.
  void UpdateText(std::int16_t field, std::string_view old_text, std::int32_t old_record_id, std::string_view new_text,
                  std::int32_t new_record_id, std::uint32_t record_number);
  // Record numbers of the entries of `field` holding the word; a term ending
  // in "*" (wildcards) finds every word with that prefix.
  std::vector<std::uint32_t> Search(std::int16_t field, std::string_view term, bool wildcards);
  bool IsStopWord(std::string_view word) const { return stop_words_.Contains(word); }

 private:
  TBTree& tree_;
  TTextIndexParams params_;
  TLocaleStringList stop_words_;
};

}  // namespace gavrix
