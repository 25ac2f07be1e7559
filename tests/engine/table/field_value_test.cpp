/*
 * Writes and reads field values in a raw record buffer of a data file that has one field of each
 * type, and checks the bytes each write leaves. Fields are numbered in declared order, each with a
 * null byte before its value bytes. WriteFieldValue encodes a TFieldValue into the buffer and
 * ReadFieldValue decodes it back, while a wrong kind, range, field number or buffer size raises an
 * engine error whose code the tests compare.
 */
#include "engine/table/field_value.h"

#include <gtest/gtest.h>

#include "tests/support/data_file_fixture.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace gavrix {
namespace {

using test::FieldDef;

class FieldValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = test::CreateDataFile(dir_.File("v.dat"), table_,
                                 {FieldDef("VarChar", 1, 0, 5), FieldDef("FixedChar", 1, 31, 5),
                                  FieldDef("Date", 2), FieldDef("Memo", 3, 22), FieldDef("Flag", 4),
                                  FieldDef("Small", 5), FieldDef("Int", 6), FieldDef("Auto", 6, 29),
                                  FieldDef("Float", 7), FieldDef("Money", 7, 21), FieldDef("Amount", 8, 0, 0, 2),
                                  FieldDef("Bytes", 9, 0, 4), FieldDef("Time", 10), FieldDef("Stamp", 11),
                                  FieldDef("Word", 12), FieldDef("VarBytes", 15, 0, 3), FieldDef("Large", 18),
                                  FieldDef("Guid", 1, 50, 38)},
                                 {}, registry_);
    // The buffer is zeroed to the file's record size, so every field starts null and each test
    // sees only what it wrote.
    record_.assign(std::size_t(file_->RecordSize()), 0);
  }
  // Value bytes start one past the field's offset; the byte at the offset is the null flag that
  // NullByte reads, 1 after a non-null write.
  const std::uint8_t* ValueBytes(int field) { return record_.data() + file_->FieldByNumber(field)->Offset + 1; }
  std::uint8_t NullByte(int field) { return record_[file_->FieldByNumber(field)->Offset]; }

  test::TTempDir dir_;
  TFileRegistry registry_;
  TSimpleTableContext table_;
  std::unique_ptr<TDataFile> file_;
  std::vector<std::uint8_t> record_;
};

TEST_F(FieldValueTest, EveryTypeRoundTrips) {
  const std::vector<std::pair<int, TFieldValue>> values = {
      {1, std::string("abc")},
      {2, std::string("ab   ")},
      {3, std::int64_t(738000)},
      {4, TBlobReference{12, 34}},
      {5, true},
      {6, std::int64_t(-32768)},
      {7, std::int64_t(2147483647)},
      {8, std::int64_t(5)},
      {9, 3.25},
      {10, -0.5},
      {11, TBcdValue{-125000}},
      {12, std::vector<std::uint8_t>{1, 2, 3, 4}},
      {13, std::int64_t(86399999)},
      {14, 63'000'000'000'000.0},
      {15, std::int64_t(65535)},
      {16, std::vector<std::uint8_t>{9, 0, 9}},
      {17, std::int64_t(-1) << 62},
      {18, std::string("{01234567-89AB-CDEF-0123-456789ABCDEF}")},
      {kRecordIDField, std::int64_t(77)},
  };
  // Every value is written before any is read, so a write that spilled into a neighbouring field
  // would show up as a wrong read.
  for (auto& [field, value] : values) WriteFieldValue(*file_, record_, field, value);
  for (auto& [field, value] : values) {
    EXPECT_EQ(ReadFieldValue(*file_, record_, field), value) << field;
    if (field > 0) {
      EXPECT_EQ(NullByte(field), 1) << field;
    }
  }
}

TEST_F(FieldValueTest, StringRules) {
  // VARCHAR drops trailing blanks, CHAR keeps them; both end in a 0 byte.
  WriteFieldValue(*file_, record_, 1, std::string("ab   "));
  // VARCHAR of size 5 takes 6 bytes: the trailing blanks of "ab   " become zeros after "ab", while
  // CHAR keeps the blanks and only its sixth byte is 0.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ValueBytes(1)), 6), std::string("ab\0\0\0\0", 6));
  WriteFieldValue(*file_, record_, 2, std::string("ab   "));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ValueBytes(2)), 6), std::string("ab   \0", 6));
  // Longer values are cut to the declared size.
  WriteFieldValue(*file_, record_, 1, std::string("abcdefgh"));
  // "abcdefgh" keeps only its first 5 characters, the declared size.
  EXPECT_EQ(ReadFieldValue(*file_, record_, 1), TFieldValue(std::string("abcde")));
  // An empty string (or only blanks in a VARCHAR) is NULL, value bytes 0.
  for (const char* empty : {"", "   "}) {
    WriteFieldValue(*file_, record_, 1, std::string(empty));
    EXPECT_EQ(NullByte(1), 0);
    EXPECT_EQ(ValueBytes(1)[0], 0);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ReadFieldValue(*file_, record_, 1)));
  }
}

TEST_F(FieldValueTest, NullBlobKeepsItsReference) {
  WriteFieldValue(*file_, record_, 4, TBlobReference{5, 6});
  // Nulling a BLOB clears its null byte but leaves the reference in its value bytes, where
  // BlobReferenceOf still finds it; nulling the INTEGER below zeroes its value bytes too.
  WriteFieldValue(*file_, record_, 4, std::monostate{});
  EXPECT_EQ(NullByte(4), 0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(ReadFieldValue(*file_, record_, 4)));
  EXPECT_EQ(BlobReferenceOf(*file_, record_, 4), (TBlobReference{5, 6}));
  WriteFieldValue(*file_, record_, 7, std::int64_t(9));
  WriteFieldValue(*file_, record_, 7, std::monostate{});
  EXPECT_EQ(ValueBytes(7)[0], 0);
}

TEST_F(FieldValueTest, WrongValuesAndFieldsAreRefused) {
  struct TCase {
    int field;
    TFieldValue value;
    std::uint16_t code;
  };
  // Field 6 is SMALLINT, so 40000 is outside its 16-bit range; field 15 is WORD, which takes 65535
  // but not -1; only 18 fields exist, so 19 is out of range; and the record ID refuses null.
  const TCase cases[] = {
      {6, std::int64_t(40000), GAVRIX_INVALIDFLDTYPE},     // outside SMALLINT
      {15, std::int64_t(-1), GAVRIX_INVALIDFLDTYPE},       // outside WORD
      {7, std::string("1"), GAVRIX_INVALIDFLDTYPE},        // wrong kind
      {19, std::int64_t(1), GAVRIX_OUTOFRANGE},            // no such field
      {kRecordIDField, std::monostate{}, GAVRIX_INVALIDFLDTYPE},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(test::CodeOf([&] { WriteFieldValue(*file_, record_, c.field, c.value); }), c.code) << c.field;
  }
  // A 10-byte buffer is shorter than a record, so reading field 1 from it reports the file as
  // corrupt.
  std::vector<std::uint8_t> short_record(10);
  EXPECT_EQ(test::CodeOf([&] { ReadFieldValue(*file_, short_record, 1); }), GAVRIX_FILECORRUPT);
}

}  // namespace
}  // namespace gavrix
