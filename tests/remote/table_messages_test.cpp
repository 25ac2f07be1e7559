/*
 * Round-trip tests for the table messages. Each test builds a message with the Write functions,
 * finishes it through the wire format (compressed, in RoundTrip) and reads it back with the
 * matching Read functions. Results are compared field by field, or byte by byte through Image.
 * Several tests then read the same finished message again with raw ReadValue and ReadString calls,
 * which pins down the item order on the wire. Damaged counts and lengths are checked by the error
 * code CodeOf reports, and the table-description test uses the TTableTest fixture to create and
 * open a real table.
 */
#include "remote/table_messages.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/table/data_table.h"
#include "server/table_description.h"
#include "tests/engine/table/table_fixture.h"
#include "tests/support/wire_delivery.h"

namespace gavrix::remote {
namespace {

using test::CodeOf;
using test::Field;
using test::IndexOn;

// The peer version the messages in this file are finished for.
constexpr std::int64_t kModernPeer = 44400;

// What a receiver reads from a finished message.
TWireMessage Received(const TWireMessage& finished) {
  // A fresh message on each call, so the same finished message can be read more than once, as the
  // raw re-reads below do.
  TWireMessage in;
  test::Deliver(finished, in);
  return in;
}

// Finishes `out` (compressed) and answers what a receiver reads from it.
TWireMessage RoundTrip(TWireMessage& out) {
  // Level 6 with no cipher, so the readers see a compressed payload rather than the plain items.
  out.Finish(Engine().SignatureDigest(), 6, kModernPeer, nullptr);
  return Received(out);
}

// The raw bytes of a trivially copyable value, so structs without an equality operator can be
// compared whole.
template <typename T>
std::vector<std::uint8_t> Image(const T& value) {
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// Index descriptors go through Store instead of memcpy, giving the fixed image of
// kIndexDescriptorSize bytes.
std::vector<std::uint8_t> Image(const TIndexDescriptor& d) {
  std::vector<std::uint8_t> bytes(kIndexDescriptorSize);
  d.Store(std::span<std::uint8_t, kIndexDescriptorSize>(bytes.data(), kIndexDescriptorSize));
  return bytes;
}

// Customers: ID integer, Name string(20), Notes memo; primary on ID, a
// unique index on Name, the text index over Notes.
TTableDefinition CustomerDefinition() {
  TTableDefinition def;
  def.Fields = {Field("ID", ftEngineInteger), Field("Name", ftEngineString, 20),
                Field("Notes", ftEngineBlob, 0, fstMemo)};
  // Field numbers are 1-based: {1} is ID, {2} is Name, and text-index field 3 is Notes.
  def.Indexes[0] = IndexOn("", {1}, true);
  def.Indexes[1] = IndexOn("ByName", {2}, true);
  // One secondary index, in slot 1; the text index is listed apart in TextIndexFields.
  def.SecondaryCount = 1;
  def.TextIndexFields = {3};
  def.LocaleID = 0;
  def.UserMajorVersion = 3;
  def.UserMinorVersion = 7;
  def.Description = "customer list";
  def.IndexPageSize = 2048;
  def.BlobBlockSize = 256;
  def.LastAutoIncValue = 41;
  // Non-default character sets, so a round trip shows they are carried rather than defaulted.
  def.TextIndexSpaceChars = " ,;";
  def.TextIndexIncludeChars = "abc";
  return def;
}

TEST(TableMessages, CursorStateAndStdPrefixRoundTrip) {
  TCursorState state{.LogicalRecord = 5,
                     .PhysicalRecord = 9,
                     .ViewRecordCount = 12,
                     .NextRecordMinusOne = 14,
                     .LastAutoIncValue = 77,
                     .LastUpdateDays = 45000.25,
                     .RecordCount = 12,
                     .PositionKey = {1, 2, 3, 4, 5},
                     .PositionFlagA = std::uint8_t(TPositionFlag::Between),
                     .PositionFlagB = 0};
  // The state goes out twice, around a prefix built from it with handle 42. Only the first copy
  // and the prefix are read back; the second copy is left for the short-key read at the end.
  TWireMessage out;
  out.Begin(0);
  WriteCursorState(out, state);
  WriteStdPrefix(out, state.Std(42));
  WriteCursorState(out, state);
  TWireMessage in = RoundTrip(out);
  // 5 is the key length, matching the five PositionKey bytes.
  EXPECT_EQ(ReadCursorState(in, 5), state);
  const TStdPrefix std_prefix = ReadStdPrefix(in);
  EXPECT_EQ(std_prefix.CursorHandle, 42);
  EXPECT_EQ(std_prefix.PositionKey, state.PositionKey);
  EXPECT_EQ(std_prefix.PositionFlagA, state.PositionFlagA);
  // A reader that expects another key length meets a damaged message.
  EXPECT_EQ(CodeOf([&] { ReadCursorState(in, 4); }), GAVRIX_UNCOMPRESS);
}

// The stop-word count is -1 without a list, 0 for an empty one, else the
// number of words that follow.
TEST(TableMessages, CreateTableRoundTripsEveryItem) {
  using TWords = std::optional<std::vector<std::string>>;
  // Each pass builds a fresh request that differs only in its stop-word list.
  for (const TWords& words : {TWords{}, TWords{std::vector<std::string>{}}, TWords{{"the", "a", "of"}}}) {
    TCreateTableRequest request{.CursorHandle = 7, .TableName = "Customers", .Overwrite = true,
                                .Definition = CustomerDefinition()};
    request.Definition.TextIndexStopWords = words;
    TWireMessage out;
    out.Begin(REQUEST_CREATETABLE);
    WriteCreateTable(out, request);
    TWireMessage in = RoundTrip(out);
    const TCreateTableRequest back = ReadCreateTable(in);
    // AtEnd shows that the reader took every item, stop words included, and left none over.
    EXPECT_TRUE(in.AtEnd());
    const TTableDefinition& a = request.Definition;
    const TTableDefinition& b = back.Definition;
    EXPECT_EQ(back.CursorHandle, 7);
    EXPECT_EQ(back.TableName, "Customers");
    // TableKind is never set in the request, so its default of 0 must arrive.
    EXPECT_EQ(back.TableKind, 0);
    EXPECT_TRUE(back.Overwrite);
    ASSERT_EQ(b.Fields.size(), a.Fields.size());
    // Byte images are compared; the streamed index names the field on failure.
    for (std::size_t i = 0; i < a.Fields.size(); ++i) EXPECT_EQ(Image(b.Fields[i]), Image(a.Fields[i])) << i;
    EXPECT_EQ(b.SecondaryCount, 1u);
    // Only the primary and the one secondary are compared as images. The text-index slot, never
    // set in the request, must come back named kTextIndexName.
    for (std::size_t k = 0; k <= 1; ++k) EXPECT_EQ(Image(b.Indexes[k]), Image(a.Indexes[k])) << k;
    EXPECT_EQ(b.Indexes[kTextIndexSlot].IndexName, kTextIndexName);
    EXPECT_EQ(b.TextIndexFields, a.TextIndexFields);
    EXPECT_EQ(b.TextIndexStopWords, words);
    EXPECT_EQ(b.TextIndexSpaceChars, " ,;");
    EXPECT_EQ(b.TextIndexIncludeChars, "abc");
    EXPECT_EQ(b.UserMajorVersion, 3);
    EXPECT_EQ(b.UserMinorVersion, 7);
    EXPECT_EQ(b.Description, "customer list");
    EXPECT_EQ(b.IndexPageSize, 2048u);
    EXPECT_EQ(b.BlobBlockSize, 256u);
    EXPECT_EQ(b.LastAutoIncValue, 41);

    // The fixed order: handle, name, kind, locale, versions, encrypted,
    // password, description, sizes, auto-increment, stop-word count.
    TWireMessage raw = Received(out);
    // Skips the items before the description, in the order the comment above gives.
    raw.ReadValue<std::int32_t>();
    raw.ReadString();
    raw.ReadValue<std::uint8_t>();
    raw.ReadValue<std::uint32_t>();
    raw.ReadValue<std::uint16_t>();
    raw.ReadValue<std::uint16_t>();
    raw.ReadValue<std::uint8_t>();
    raw.ReadString();
    EXPECT_EQ(raw.ReadString(), "customer list");
    EXPECT_EQ(raw.ReadValue<std::uint32_t>(), 2048u);
    EXPECT_EQ(raw.ReadValue<std::uint32_t>(), 256u);
    EXPECT_EQ(raw.ReadValue<std::int32_t>(), 41);
    // -1 for no list, otherwise its size: 0 or 3 here.
    EXPECT_EQ(raw.ReadValue<std::int32_t>(), words ? std::int32_t(words->size()) : -1);
  }
}

// Counts a damaged or hostile request announces are refused before
// anything is read for them.
TEST(TableMessages, CreateTableCountsOutOfRange) {
  // Builds a create-table request by hand, item by item in wire order, so that it can carry counts
  // WriteCreateTable would never produce.
  auto build = [](std::uint16_t fields, std::uint8_t secondary) {
    TWireMessage out;
    out.Begin(REQUEST_CREATETABLE);
    out.WriteValue(std::int32_t(1));
    out.WriteString("T");
    out.WriteValue(std::uint8_t(0));
    out.WriteValue(std::uint32_t(0));
    out.WriteValue(std::uint16_t(1));
    out.WriteValue(std::uint16_t(0));
    out.WriteValue(std::uint8_t(0));
    out.WriteString("");
    out.WriteString("");
    out.WriteValue(std::uint32_t(4096));
    out.WriteValue(std::uint32_t(512));
    // Auto-increment value 0, then -1: no stop-word list.
    out.WriteValue(std::int32_t(0));
    out.WriteValue(std::int32_t(-1));
    out.WriteString("");
    out.WriteString("");
    out.WriteValue(std::uint8_t(0));
    out.WriteValue(fields);
    // Fields are written only when the count is within kMaxFieldCount. The over-limit request
    // therefore carries the count alone, and the reader must reject it from the count.
    if (fields <= kMaxFieldCount)
      for (std::uint16_t i = 0; i < fields; ++i) out.WriteValue(Field("F", ftEngineInteger));
    out.WriteValue(secondary);
    return out;
  };
  // 1025 fields: refused with GAVRIX_FLDLIMIT.
  TWireMessage too_many_fields = build(1025, 0);
  TWireMessage in = RoundTrip(too_many_fields);
  EXPECT_EQ(CodeOf([&] { ReadCreateTable(in); }), GAVRIX_FLDLIMIT);
  // 31 secondaries: refused with GAVRIX_INDEXLIMIT before any descriptor is read.
  TWireMessage too_many_indexes = build(1, 31);
  in = RoundTrip(too_many_indexes);
  EXPECT_EQ(CodeOf([&] { ReadCreateTable(in); }), GAVRIX_INDEXLIMIT);
  // The counts are within limits but the descriptors are missing, so the read runs off the payload
  // and reports a damaged message.
  TWireMessage cut_short = build(1, 2);  // announces three descriptors, carries none
  in = RoundTrip(cut_short);
  EXPECT_EQ(CodeOf([&] { ReadCreateTable(in); }), GAVRIX_UNCOMPRESS);
}

class TableDescriptionTest : public test::TTableTest {};

TEST_F(TableDescriptionTest, RoundTripFromAnOpenTable) {
  Create("Customers", CustomerDefinition());
  auto c = Open("Customers");
  // The second version is below kVersionTablePassword, so the block carries no password and it
  // reads back empty.
  for (std::int64_t version : {kModernPeer, kVersionTablePassword - 100}) {
    SCOPED_TRACE(version);
    TWireMessage out;
    out.Begin(0);
    WriteTableDescription(out, c->Table(), true, "secret", version);
    out.WriteValue(std::uint8_t(99));  // what follows the block stays readable
    // Level 0: no compression, unlike RoundTrip.
    out.Finish(Engine().SignatureDigest(), 0, kModernPeer, nullptr);
    TWireMessage in;
    test::Deliver(out, in);
    // The reader is given the same version the writer used, since the version decides whether a
    // password item is present.
    const TTableDescription d = ReadTableDescription(in, version);
    EXPECT_EQ(in.ReadValue<std::uint8_t>(), 99);
    EXPECT_TRUE(d.ReadOnlyA);
    EXPECT_FALSE(d.ReadOnlyB);
    EXPECT_TRUE(d.ReadOnly());
    EXPECT_EQ(d.Password, version >= kVersionTablePassword ? "secret" : "");
    EXPECT_EQ(Image(d.DataHeader), Image(c->Data().Header()));
    EXPECT_EQ(d.RecordSize(), c->RecordSize());
    ASSERT_EQ(d.Fields.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Image(d.Fields[i]), Image(c->Data().Fields()[i]));
    EXPECT_EQ(d.IndexHeader.SecondaryCount, 1);
    EXPECT_EQ(d.IndexHeader.RootPages, c->Table().Index().Header().RootPages);
    ASSERT_EQ(d.Indexes.size(), 2u);
    EXPECT_EQ(d.Indexes[1].IndexName, "ByName");
    // The natural order has a 4-byte position key. Index 2 lies past the primary and the one
    // secondary, so it is out of range.
    EXPECT_EQ(d.PositionKeyLength(0), c->Table().Key(0).KeyLength());
    EXPECT_EQ(d.PositionKeyLength(1), c->Table().Key(1).KeyLength());
    EXPECT_EQ(d.PositionKeyLength(kNaturalOrderIndex), 4u);
    EXPECT_EQ(CodeOf([&] { d.PositionKeyLength(2); }), GAVRIX_OUTOFRANGE);
    EXPECT_EQ(d.TextIndex.IndexName, kTextIndexName);
    EXPECT_EQ(d.BlobHeader.Version, c->Table().Blobs()->Header().Version);
    EXPECT_EQ(d.BlobHeader.NextNewBlock, c->Table().Blobs()->Header().NextNewBlock);

    // What a client rebuilds is a definition the engine accepts as it is.
    TTableDefinition def = d.Definition();
    EXPECT_EQ(def.SecondaryCount, 1u);
    EXPECT_EQ(def.TextIndexFields, std::vector<std::int16_t>{3});
    EXPECT_EQ(def.Description, "customer list");
    EXPECT_EQ(def.UserMajorVersion, 3);
    EXPECT_EQ(def.BlobBlockSize, 256u);
    // The copy is created unencrypted. Its name carries the version, so the two passes create
    // distinct tables.
    def.Encrypted = false;
    Create("Copy" + std::to_string(version), def);
    auto copy = Open("Copy" + std::to_string(version));
    EXPECT_EQ(copy->RecordSize(), c->RecordSize());
    EXPECT_EQ(copy->IndexName(1), "ByName");
  }
}

TEST(TableMessages, RecordEntriesAndBlobSection) {
  // Three values: one with data, one empty, and one large one of 70000 bytes.
  const std::vector<TBlobValue> values = {{.Handle = 1, .Flag = 2, .Data = {1, 2, 3}},
                                          {.Handle = 3, .Flag = 0, .Data = {}},
                                          {.Handle = 4, .Flag = 1, .Data = std::vector<std::uint8_t>(70000, 7)}};
  const TCursorState state{.PhysicalRecord = 3, .PositionKey = {0, 0, 0, 3}};
  const std::vector<std::uint8_t> record(48, 5);
  TWireMessage out;
  out.Begin(REQUEST_APPENDRECORD);
  WriteBlobSection(out, values);
  // An empty section must still read back, as an empty list.
  WriteBlobSection(out, {});
  WriteRecordEntry(out, GAVRIX_EOF, state, record);
  TWireMessage in = RoundTrip(out);
  EXPECT_EQ(ReadBlobSection(in), values);
  EXPECT_TRUE(ReadBlobSection(in).empty());
  // 4 is the length of state.PositionKey and 48 the record size; both must match what was written.
  const TRecordEntry entry = ReadRecordEntry(in, 4, 48);
  EXPECT_EQ(entry.Result, GAVRIX_EOF);
  EXPECT_EQ(entry.State, state);
  EXPECT_EQ(entry.Record, record);
  EXPECT_TRUE(in.AtEnd());

  // An empty value is its length alone: the next item is the next handle.
  TWireMessage raw = Received(out);
  // The section starts with its count of values, 3.
  EXPECT_EQ(raw.ReadValue<std::int32_t>(), 3);
  raw.ReadValue<std::int32_t>();  // the first value: handle, flag, length, bytes
  raw.ReadValue<std::uint8_t>();
  raw.ReadValue<std::int32_t>();
  raw.ReadBytes();
  // The second value's handle follows straight after the first value's bytes.
  EXPECT_EQ(raw.ReadValue<std::int32_t>(), 3);
  raw.ReadValue<std::uint8_t>();
  EXPECT_EQ(raw.ReadValue<std::int32_t>(), 0);
  EXPECT_EQ(raw.ReadValue<std::int32_t>(), 4);
}

TEST(TableMessages, BlobFieldReferences) {
  std::vector<std::uint8_t> record(40, 0);
  // The field starts at byte 25, and its 4-byte number sits at at + 1.
  const std::size_t at = 25;
  EXPECT_FALSE(BlobRefersToStoredData(record, at));
  EXPECT_EQ(BlobHandleOf(record, at), 0);
  const std::int32_t first = 12, open = -5;
  // A positive number, 12: the field refers to stored data and has no handle.
  std::memcpy(record.data() + at + 1, &first, 4);
  EXPECT_TRUE(BlobRefersToStoredData(record, at));
  EXPECT_EQ(BlobHandleOf(record, at), 0);
  // A negative number, -5: not stored data, and the handle is its magnitude, 5.
  std::memcpy(record.data() + at + 1, &open, 4);
  EXPECT_FALSE(BlobRefersToStoredData(record, at));
  EXPECT_EQ(BlobHandleOf(record, at), 5);
  EXPECT_EQ(BlobHandleOf(record, 35), 0);  // a field past the record's end
}

}  // namespace
}  // namespace gavrix::remote
