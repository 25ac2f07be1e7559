/*
 * Tests the text tokenizer and the text index built on it. Tokenizing with the default parameters
 * drops repeated words whatever their case, keeps the first spelling, sorts the result and cuts
 * long words. The engine-wide text and token filter hooks are set, including ones that throw, and
 * cleared again before the test ends. A TTextIndex over a TBTree in a TIndexFile is then filled,
 * searched, updated and emptied. Last, a bulk load is checked by TIndexChecker and by a position
 * round trip.
 */
#include "engine/index/text_index.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/index/index_checker.h"
#include "index_test_support.h"

namespace gavrix {
namespace {

// Tokenizes with the default parameters and returns the distinct words; with `wildcards` a
// trailing * stays on its word, as the "ab*" cases show.
std::vector<std::string> Words(std::string_view text, bool wildcards = false) {
  return TokenizeText(text, wildcards, TTextIndexParams::Defaults(), 0).Strings();
}

TEST(TokenizeText, DefaultCharacterSets) {
  using V = std::vector<std::string>;
  // Apostrophes vanish inside a word while a hyphen splits it; repeated words count once whatever
  // their case, the first spelling is kept, and the result comes out sorted.
  EXPECT_EQ(Words("don't"), V{"dont"});
  EXPECT_EQ(Words("e-mail"), (V{"e", "mail"}));
  EXPECT_EQ(Words("The Cat the cat"), (V{"Cat", "The"}));
  EXPECT_EQ(Words("ab* c"), (V{"ab", "c"}));
  EXPECT_EQ(Words("ab* c", true), (V{"ab*", "c"}));
  // A run of 70 letters becomes one word cut to 61 characters.
  EXPECT_EQ(Words(std::string(70, 'x'))[0].size(), 61u);
  // A long text: each different word once, in order, the first spelling kept.
  std::string many;
  // The first 500 words are W0..W499 and the other 19500 repeat them in lower case, so exactly 500
  // distinct words remain, each in its capitalised first spelling.
  for (int i = 0; i < 20000; ++i) many += (i < 500 ? "W" : "w") + std::to_string(i % 500) + " ";
  const V distinct = Words(many);
  ASSERT_EQ(distinct.size(), 500u);
  EXPECT_EQ(distinct.front(), "W0");
  EXPECT_TRUE(std::is_sorted(distinct.begin(), distinct.end()));
  // Separators alone give no words at all.
  EXPECT_TRUE(Words(" ,.; ").empty());
}

TEST(TokenizeText, EngineFiltersAndTheirFailures) {
  // The hooks are engine-wide: a text filter that throws leaves the text unfiltered, and a token
  // filter that throws keeps its word, so only "skip" is dropped here.
  Engine().Hooks.TextIndexFilter = [](std::string_view) -> std::string { throw std::runtime_error("no"); };
  Engine().Hooks.TextIndexTokenFilter = [](std::string_view w) {
    if (w == "boom") throw std::runtime_error("no");
    return w != "skip";
  };
  EXPECT_EQ(Words("keep skip boom"), (std::vector<std::string>{"boom", "keep"}));
  Engine().Hooks.TextIndexFilter = [](std::string_view) { return std::string("other"); };
  EXPECT_EQ(Words("text"), std::vector<std::string>{"other"});
  // Both hooks are cleared so that later tests tokenize without them.
  Engine().Hooks.TextIndexFilter = nullptr;
  Engine().Hooks.TextIndexTokenFilter = nullptr;
}

TEST(TextIndex, MaintenanceAndPrefixSearch) {
  testing::TTestTable table;
  const std::int16_t memo = table.AddField("Notes", kTypeBlob, 8, 22);
  TIndexFile file("docs", 1024);
  file.CreateHeader();
  const std::int16_t fields[] = {memo};
  file.SetDescriptor(kTextIndexSlot, TIndexDescriptor::TextIndex(fields));
  TIndexKey key = TIndexKey::Create(file.GetDescriptor(kTextIndexSlot), kTextIndexSlot, table.Resolver(),
                                    table.RecordSize(), 0, 1024, "docs");
  TBTree tree(file, kTextIndexSlot, key);
  TTextIndex text(tree, file.LoadTextIndexParams());

  // Each search below returns the last argument given here for every matching key, so 10, 20 and
  // 30 stand for the three texts.
  text.InsertText(memo, "The Cat sat on the mat", 1, 10);
  text.InsertText(memo, "A catalogue of cats", 2, 20);
  text.InsertText(memo, std::string(70, 'q'), 3, 30);
  EXPECT_EQ(tree.KeyCount(), 3u + 2u + 1u);  // CAT SAT MAT; CATALOGUE CATS; the long word (stop words skipped)
  EXPECT_TRUE(text.Search(memo, "the", false).empty());
  EXPECT_EQ(text.Search(memo, "cat", false), std::vector<std::uint32_t>{10});
  // A wildcard search matches by prefix and ignores case, giving one value per matching key: CAT
  // from the first text, CATALOGUE and CATS from the second.
  EXPECT_EQ(text.Search(memo, "CAT*", true), (std::vector<std::uint32_t>{10, 20, 20}));
  // The long word is stored cut to 61 characters, so a 61-letter query finds it.
  EXPECT_EQ(text.Search(memo, std::string(61, 'q'), false), std::vector<std::uint32_t>{30});

  // With the record ID unchanged, CAT disappears while SAT and the new DOG both lead to value 10.
  text.UpdateText(memo, "The Cat sat on the mat", 1, "The dog sat", 1, 10);
  EXPECT_TRUE(text.Search(memo, "cat", false).empty());
  EXPECT_EQ(text.Search(memo, "sat", false), std::vector<std::uint32_t>{10});
  EXPECT_EQ(text.Search(memo, "dog", false), std::vector<std::uint32_t>{10});
  // A new RecordID moves every word, the common ones too.
  text.UpdateText(memo, "The dog sat", 1, "the DOG sat", 4, 10);
  // DOG and SAT now sit under record 4, beside the two words of record 2 and the long word.
  EXPECT_EQ(tree.KeyCount(), 2u + 2u + 1u);
  // Moving back to record 1 lets DeleteText, which is given record ID 1, find the keys.
  text.UpdateText(memo, "the DOG sat", 4, "The dog sat", 1, 10);
  text.DeleteText(memo, "The dog sat", 1);
  text.DeleteText(memo, "A catalogue of cats", 2);
  text.DeleteText(memo, std::string(70, 'q'), 3);
  // Deleting each text with its own record ID removes every key it added.
  EXPECT_TRUE(tree.Empty());

  // Many words: several levels of a full-compression, no-statistics tree.
  for (int r = 1; r <= 300; ++r) {
    std::string doc;
    // Inside one document the offsets w*13 (0 to 117) differ modulo 500, so each document adds ten
    // distinct words and the 300 documents add 3000 keys.
    for (int w = 0; w < 10; ++w) doc += "word" + std::to_string((r * 7 + w * 13) % 500) + " ";
    text.InsertText(memo, doc, r, static_cast<std::uint32_t>(r));
  }
  TIndexChecker checker(file);
  checker.CheckTree(tree);
  EXPECT_TRUE(checker.Ok()) << (checker.Ok() ? "" : checker.Problems().front());
  EXPECT_EQ(tree.KeyCount(), 3000u);
  // Going to position 1234 and asking the tree for that key's position gives 1234 back.
  EXPECT_EQ(tree.KeyPosition(tree.GotoPosition(1234)), 1234u);
}

}  // namespace
}  // namespace gavrix
