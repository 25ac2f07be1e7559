/*
 * Tests for TIndexKey. Each case builds keys over TTestTable records and checks the exact bytes
 * BuildKey writes or the sign of CompareKeys. OneField makes a one-field table and key with
 * unique, descending, locale and case options. The cases cover numeric encodings, BCD to
 * ten-thousandths, string collation, the record-id suffix and low/high fills of non-unique keys,
 * and the key length limit Create enforces.
 */
#include "engine/index/index_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/data_engine.h"
#include "index_test_support.h"
#include "platform/nls/nls_locale.h"

namespace gavrix {
namespace {

using testing::MakeIndex;
using testing::TTestTable;

constexpr std::uint32_t kGerman = 0x0407;

// Build sizes its buffer from KeyLength, so every key has the full length CompareKeys reads.
struct TKeyFixture {
  TTestTable table;
  TIndexKey key;
  std::vector<std::uint8_t> Build(const std::vector<std::uint8_t>& record) const {
    std::vector<std::uint8_t> k(key.KeyLength());
    key.BuildKey(record, k.data());
    return k;
  }
  int Compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const {
    return key.CompareKeys(a.data(), b.data());
  }
};

// With locale 0, strings compare as bytes, as the ANSI cases show. Keys are created for a
// 4096-byte page.
TKeyFixture OneField(std::uint8_t type, std::uint16_t size, bool unique = true, bool descending = false,
                     std::uint32_t locale = 0, bool nocase = false) {
  TKeyFixture f;
  f.table.AddField("F", type, size);
  TIndexDescriptor d = MakeIndex("ByF", {1}, unique, {descending});
  d.CaseInsensitive = nocase;
  f.key = TIndexKey::Create(d, 1, f.table.Resolver(), f.table.RecordSize(), locale, 4096, "t");
  return f;
}

TEST(IndexKey, EncodingsOrderValues) {
  {  // FLOAT: -1.5 < -1.0 < 0.0 == -0.0 < 2.0, NULL first.
    TKeyFixture f = OneField(kTypeFloat, 8);
    std::vector<std::vector<std::uint8_t>> keys;
    auto rec = f.table.NewRecord();
    keys.push_back(f.Build(rec));  // NULL
    for (double v : {-1.5, -1.0, 0.0, 2.0}) {
      f.table.SetValue(rec, 1, v);
      keys.push_back(f.Build(rec));
    }
    // Each key must sort strictly above the one before, starting from the NULL key.
    for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LT(f.Compare(keys[i - 1], keys[i]), 0) << i;
    f.table.SetValue(rec, 1, -0.0);
    // -0.0 builds a key equal to that of 0.0, keys[3].
    EXPECT_EQ(f.Compare(f.Build(rec), keys[3]), 0);
    f.table.SetValue(rec, 1, -std::numeric_limits<double>::quiet_NaN());
    EXPECT_LT(f.Compare(f.Build(rec), keys[1]), 0);  // by its sign bit: below every negative number
  }
  {  // Descending INTEGER: 3, 2, 1, NULL; the NULL key is 00 80 00 00 00.
    TKeyFixture f = OneField(kTypeInteger, 4, true, true);
    auto rec = f.table.NewRecord();
    auto null_key = f.Build(rec);
    // NULL is presence byte 0 followed by the value bytes of zero, whose sign bit is flipped to
    // 80.
    EXPECT_EQ(null_key, (std::vector<std::uint8_t>{0x00, 0x80, 0, 0, 0}));
    std::vector<std::vector<std::uint8_t>> keys;
    for (std::int32_t v : {3, 2, 1}) {
      f.table.SetValue(rec, 1, v);
      keys.push_back(f.Build(rec));
    }
    keys.push_back(null_key);
    for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LT(f.Compare(keys[i - 1], keys[i]), 0) << i;
    f.table.SetValue(rec, 1, std::int32_t{-2});
    // -2 is stored as for an ascending index: 0xFFFFFFFE big-endian with its sign bit flipped
    // gives 7F FF FF FE. The descending order, with NULL last, therefore comes from CompareKeys.
    EXPECT_EQ(f.Build(rec), (std::vector<std::uint8_t>{0x01, 0x7F, 0xFF, 0xFF, 0xFE}));
  }
  {  // SMALLINT, LARGEINT, WORD.
    TKeyFixture s = OneField(kTypeSmallInt, 2);
    auto rec = s.table.NewRecord();
    s.table.SetValue(rec, 1, std::int16_t{-1});
    // -1 is 0xFFFF; with the sign bit flipped it becomes 7F FF after presence byte 01.
    EXPECT_EQ(s.Build(rec), (std::vector<std::uint8_t>{0x01, 0x7F, 0xFF}));
    TKeyFixture l = OneField(kTypeLargeInt, 8);
    auto r2 = l.table.NewRecord();
    l.table.SetValue(r2, 1, std::int64_t{1});
    EXPECT_EQ(l.Build(r2), (std::vector<std::uint8_t>{0x01, 0x80, 0, 0, 0, 0, 0, 0, 1}));
    TKeyFixture w = OneField(kTypeWord, 2);
    auto r3 = w.table.NewRecord();
    w.table.SetValue(r3, 1, std::uint16_t{0x1234});
    // WORD is unsigned, so its bytes stay big-endian without a sign flip.
    EXPECT_EQ(w.Build(r3), (std::vector<std::uint8_t>{0x01, 0x12, 0x34}));
  }
}

TEST(IndexKey, BcdBecomesTenThousandths) {
  std::uint8_t bcd[34] = {32, 130};  // -12.50 with scale 2
  bcd[16] = 0x12, bcd[17] = 0x50;
  // -12.50 times 10000 is -125000.
  EXPECT_EQ(BcdToTenThousandths(bcd), -125000);
  std::uint8_t six[34] = {32, 6};  // 0.000125 with scale 6 -> 1.25 ten-thousandths -> 1 (half to even)
  six[17] = 0x25, six[16] = 0x01;
  EXPECT_EQ(BcdToTenThousandths(six), 1);
  std::uint8_t zero_precision[34] = {0, 2, 0x99};
  EXPECT_EQ(BcdToTenThousandths(zero_precision), 0);
  std::uint8_t huge[34] = {32, 0};
  for (int i = 2; i < 18; ++i) huge[i] = 0x99;
  // Sixteen bytes of 99 digits exceed int64, and the result clamps to its maximum.
  EXPECT_EQ(BcdToTenThousandths(huge), std::numeric_limits<std::int64_t>::max());
}

TEST(IndexKey, StringsUnderLocales) {
  auto key_of = [](TKeyFixture& f, std::string_view s) {
    auto rec = f.table.NewRecord();
    f.table.SetString(rec, 1, s);
    return f.Build(rec);
  };
  TKeyFixture ansi = OneField(kTypeString, 21);
  EXPECT_LT(ansi.Compare(key_of(ansi, "ab"), key_of(ansi, "abc")), 0);
  // With locale 0, uppercase B sorts before lowercase a, as their bytes do.
  EXPECT_LT(ansi.Compare(key_of(ansi, "B"), key_of(ansi, "a")), 0);
  EXPECT_LT(ansi.Compare(key_of(ansi, ""), key_of(ansi, "\x01")), 0);  // empty is NULL

  ASSERT_TRUE(platform::IsLocaleAvailable(kGerman));
  TKeyFixture german = OneField(kTypeString, 21, true, false, kGerman);
  // German collation puts a before B and ignores accents, yet still tells case apart.
  EXPECT_LT(german.Compare(key_of(german, "a"), key_of(german, "B")), 0);
  EXPECT_LT(german.Compare(key_of(german, "ab"), key_of(german, "abc")), 0);
  EXPECT_EQ(german.Compare(key_of(german, "resume"), key_of(german, "r\xE9sum\xE9")), 0);
  EXPECT_NE(german.Compare(key_of(german, "abc"), key_of(german, "ABC")), 0);

  TKeyFixture nocase = OneField(kTypeString, 21, true, false, kGerman, true);
  // Case-insensitive keys store identical bytes for both cases, umlauts included.
  EXPECT_EQ(key_of(nocase, "abc\xE4"), key_of(nocase, "ABC\xC4"));
  EXPECT_EQ(nocase.Compare(key_of(nocase, "abc"), key_of(nocase, "ABC")), 0);
}

TEST(IndexKey, NonUniqueSuffixAndFills) {
  TKeyFixture f = OneField(kTypeInteger, 4, false);
  // 9 bytes are the presence byte, 4 value bytes and a 4-byte record-id suffix.
  ASSERT_EQ(f.key.KeyLength(), 9u);
  auto r1 = f.table.NewRecord(7), r2 = f.table.NewRecord(8);
  f.table.SetValue(r1, 1, std::int32_t{5});
  f.table.SetValue(r2, 1, std::int32_t{5});
  auto k1 = f.Build(r1), k2 = f.Build(r2);
  EXPECT_LT(f.Compare(k1, k2), 0);
  // Comparing only the first 5 bytes leaves out the record id, so the two equal values match.
  EXPECT_EQ(f.key.CompareKeys(k1.data(), k2.data(), 5), 0);
  EXPECT_TRUE(std::equal(k1.begin(), k1.end() - 4, k2.begin()));

  std::vector<std::uint8_t> low = k1, high = k1, min(9), max(9);
  // The fills keep the first 5 bytes and set the rest to 00 or FF, bounding all records that share
  // the value.
  f.key.FillKeyLow(low.data(), 5);
  f.key.FillKeyHigh(high.data(), 5);
  EXPECT_EQ(std::vector<std::uint8_t>(low.end() - 4, low.end()), std::vector<std::uint8_t>(4, 0x00));
  EXPECT_EQ(std::vector<std::uint8_t>(high.end() - 4, high.end()), std::vector<std::uint8_t>(4, 0xFF));
  f.key.MinimumKey(min.data());
  f.key.MaximumKey(max.data());
  // MinimumKey is all zero bytes and MaximumKey starts with presence byte 01, so built keys fall
  // between them.
  EXPECT_EQ(min, std::vector<std::uint8_t>(9, 0x00));
  EXPECT_EQ(max[0], 0x01);
  EXPECT_LE(f.Compare(min, k1), 0);
  EXPECT_GE(f.Compare(max, k2), 0);
}

TEST(IndexKey, LengthRuleLeavesOutTheRecordIdentifier) {
  TTestTable table;
  table.AddField("S", kTypeString, 336);  // 337 key bytes: the limit of a 1024-byte page
  table.AddField("L", kTypeString, 337);  // 338: one past it
  auto create = [&](int field, bool unique, std::uint32_t page_size) {
    return TIndexKey::Create(MakeIndex(field == 1 ? "S" : "L", {std::int16_t(field)}, unique), 1, table.Resolver(),
                             table.RecordSize(), 0, page_size, "t");
  };
  // The limit holds for the fields; a non-unique key adds its 4-byte
  // record identifier beyond it.
  EXPECT_EQ(create(1, true, 1024).KeyLength(), 337u);
  EXPECT_EQ(create(1, false, 1024).KeyLength(), 341u);
  for (bool unique : {true, false}) {
    try {
      // On a 1024-byte page the limit is 1011 div 3 = 337 field key bytes. A 337-byte string needs
      // 338, so it fails whether unique or not, and the message names the field.
      create(2, unique, 1024);  // 338 > 1011 div 3
      FAIL() << unique;
    } catch (const EGavrixEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), GAVRIX_INVALIDKEY);
      EXPECT_NE(std::string(e.what()).find("'L'"), std::string::npos);
    }
  }
  EXPECT_EQ(create(1, false, 4096).KeyLength(), 341u);
  TIndexDescriptor missing = MakeIndex("M", {9}, true);
  // Field 9 is beyond the table, so the resolver returns nullopt and Create throws.
  EXPECT_THROW(TIndexKey::Create(missing, 1, table.Resolver(), table.RecordSize(), 0, 4096, "t"), EGavrixEngineError);
  TTestTable blob;
  blob.AddField("B", kTypeBlob, 8);
  try {
    TIndexKey::Create(MakeIndex("B", {1}, true), 1, blob.Resolver(), blob.RecordSize(), 0, 4096, "t");
    FAIL();
  } catch (const EGavrixEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), GAVRIX_SEARCHCOLREQD);
  }
  // The default primary index: RecordID, 5 bytes.
  TIndexKey primary = TIndexKey::Create(TIndexDescriptor::DefaultPrimary(), 0, table.Resolver(), table.RecordSize(),
                                        0, 4096, "t");
  EXPECT_EQ(primary.KeyLength(), 5u);
  auto rec = table.NewRecord(3);
  std::uint8_t k[5];
  primary.BuildKey(rec, k);
  // Record id 3 becomes presence 01 followed by 80 00 00 03, the big-endian integer with its sign
  // bit flipped.
  EXPECT_EQ(std::vector<std::uint8_t>(k, k + 5), (std::vector<std::uint8_t>{1, 0x80, 0, 0, 3}));
}

}  // namespace
}  // namespace gavrix
