/*
 * Tests the table data file: its record layout, header and descriptor bytes on disk, deleted-slot
 * reuse, identifier wraparound, size limits, cache sizing, damage detection, record hashing,
 * encryption and emptying. Each test makes a file with Create, often fills it with Append, then
 * either reads raw bytes back with FileBytes and At or reopens the file with Open. Errors are
 * checked through CodeOf, which gives the code of a raised error, and 0 when the call returns
 * normally.
 */
#include "engine/table/data_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/data_engine.h"
#include "engine/table/field_value.h"
#include "engine/table/record.h"
#include "tests/support/data_file_fixture.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace gavrix {
namespace {

using test::CodeOf;
using test::FieldDef;

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Copies sizeof(T) bytes at offset into a T with memcpy, so unaligned offsets such as 25 or 45 are
// fine. The bytes are taken in native order and are not bounds-checked, so offset + sizeof(T) must
// lie within bytes.
template <typename T>
T At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// Every test uses the single file t.dat in a temporary directory. Create and Open share registry_
// and table_, so a cipher_context set on table_ applies to every later Create and Open.
class DataFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("t.dat"); }
  std::unique_ptr<TDataFile> Create(const std::vector<TFieldDescriptor>& fields,
                                    const TDataHeaderProperties& properties = {}) {
    return test::CreateDataFile(Path(), table_, fields, properties, registry_);
  }
  std::unique_ptr<TDataFile> Open(bool exclusive = false) {
    return test::OpenDataFile(Path(), table_, exclusive, registry_);
  }
  // Appends n records whose RecordID is their number, then flushes.
  void Append(TDataFile& f, int n) {
    for (int i = 0; i < n; ++i) {
      TBufferHandle h = f.NewRecordSlot();
      auto& r = static_cast<TRecord&>(*h);
      // The slot's block number becomes its RecordID; the first slot of a new file is block 1, as
      // EmptyResetsTheCountersAndCutsTheRecords checks.
      r.SetRecordID(std::int32_t(h->BlockNumber()));
      f.IncrementRecordCount();
    }
    // Dirty buffers are flushed before the header is written, so a reopen or raw read sees both
    // the records and the new record count.
    f.WriteDirtyBuffers();
    f.WriteHeader(false);
  }

  test::TTempDir dir_;
  TFileRegistry registry_;
  TSimpleTableContext table_;
};

TEST_F(DataFileTest, RecordLayout) {
  struct TCase {
    std::vector<TFieldDescriptor> fields;
    std::int32_t record_size;
    std::int64_t first_record;
    std::vector<std::uint16_t> offsets;
  };
  // Offsets start at 25, after the record prefix. Data begins after a 512-byte header and one
  // 768-byte descriptor per field: 512 + 768 = 1280 and 512 + 2 * 768 = 2048. Record sizes round
  // up to a multiple of 8 here: 25 + 5 = 30 becomes 32, and 47 + 5 = 52 becomes 56.
  const TCase cases[] = {
      {{FieldDef("A", 6)}, 32, 1280, {25}},
      {{FieldDef("S", 1, 0, 20), FieldDef("N", 6)}, 56, 2048, {25, 47}},  // 22 bytes for the string
      {{FieldDef("W", 1, 32, 3), FieldDef("B", 8, 0, 0, 2), FieldDef("X", 17)}, 72, 2816, {25, 33, 68}},
  };
  for (const TCase& c : cases) {
    auto f = Create(c.fields);
    EXPECT_EQ(f->RecordSize(), c.record_size);
    EXPECT_EQ(f->DataStart(), c.first_record);
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      // Unary plus turns each header member into a plain value before EXPECT_EQ compares it. Field
      // numbers count from 1.
      EXPECT_EQ(+f->Fields()[i].Offset, c.offsets[i]);
      EXPECT_EQ(+f->Fields()[i].FieldNumber, i + 1);
    }
  }
}

TEST_F(DataFileTest, HeaderAndDescriptorsLandAtTheirOffsets) {
  TFieldDescriptor name = FieldDef("Name", 1, 0, 20);
  name.Required = 1;
  name.CharCase = 2;
  name.DefaultValue.Set("none");
  name.Reserved2[10] = 0xEE;  // not listed: must not reach the disk
  TDataHeaderProperties p;
  p.LocaleID = 1033;
  p.UserMajorVersion = 3;
  p.UserMinorVersion = 4;
  p.LastAutoIncValue = 99;
  p.BlobBlockSize = 1024;
  p.IndexPageSize = 4096;
  p.Description = std::string(120, 'd');  // cut to 100
  auto f = Create({name, FieldDef("Amount", 8, 0, 0, 4), FieldDef("Notes", 3, 22)}, p);
  f->Close();

  std::vector<std::uint8_t> b = FileBytes(Path());
  // A new file holds only the header and three descriptors, with no record bytes.
  ASSERT_EQ(b.size(), 512u + 3 * 768);
  EXPECT_EQ(At<std::uint32_t>(b, 0), 1u);  // one header write
  EXPECT_EQ(b[8], 6);
  const TDigest& sig = Engine().SignatureDigest();
  EXPECT_TRUE(std::equal(sig.begin(), sig.end(), b.begin() + 9));
  EXPECT_EQ(At<std::int32_t>(b, 25), 0);
  // Offset 29 is the field FullTableRaises9479 patches; a file with no records stores 1 there.
  EXPECT_EQ(At<std::int32_t>(b, 29), 1);
  EXPECT_EQ(At<std::int32_t>(b, 37), 99);
  EXPECT_EQ(At<std::uint16_t>(b, 45), 96);  // 25 + 22 + 35 + 9 = 91, rounded up
  EXPECT_EQ(At<std::uint16_t>(b, 47), 3);
  EXPECT_EQ(At<std::uint16_t>(b, 49), 1);
  EXPECT_EQ(At<std::uint32_t>(b, 51), 1024u);
  EXPECT_EQ(At<std::uint32_t>(b, 59), 4096u);
  const double stamp = At<double>(b, 63);  // local days since 1899-12-30 minus 693594
  EXPECT_GT(stamp, 40000.0 - 693594.0);
  EXPECT_LT(stamp, 80000.0 - 693594.0);
  // The description is stored as a length byte followed by its characters, so the 100th 'd' sits
  // at 171 and 172 is zero.
  EXPECT_EQ(b[71], 100);
  EXPECT_EQ(b[171], 'd');
  EXPECT_EQ(b[172], 0);
  EXPECT_EQ(At<std::uint32_t>(b, 189), 1033u);
  EXPECT_EQ(At<std::uint16_t>(b, 193), 3);
  EXPECT_EQ(At<std::uint16_t>(b, 195), 4);
  // First descriptor.
  EXPECT_EQ(At<std::uint16_t>(b, 512), 1);
  EXPECT_EQ(b[512 + 2], 4);
  EXPECT_EQ(std::string(b.begin() + 515, b.begin() + 519), "Name");
  EXPECT_EQ(b[512 + 164], 1);
  EXPECT_EQ(At<std::uint16_t>(b, 512 + 166), 20);
  EXPECT_EQ(At<std::uint16_t>(b, 512 + 169), 21);
  EXPECT_EQ(At<std::uint16_t>(b, 512 + 172), 25);
  EXPECT_EQ(b[512 + 174], 1);
  EXPECT_EQ(b[512 + 175], 2);
  EXPECT_EQ(b[512 + 378], 4);
  // The end of the descriptor must be all zeros, which proves the 0xEE set in Reserved2 was never
  // written.
  EXPECT_TRUE(std::all_of(b.begin() + 512 + 486, b.begin() + 1280, [](auto x) { return x == 0; }));
  // Second descriptor: BCD scale and its copy, offset 47.
  EXPECT_EQ(b[1280 + 168], 4);
  EXPECT_EQ(b[1280 + 171], 4);
  EXPECT_EQ(At<std::uint16_t>(b, 1280 + 169), 34);
  EXPECT_EQ(At<std::uint16_t>(b, 1280 + 172), 47);

  auto g = Open();
  ASSERT_EQ(g->FieldCount(), 3);
  EXPECT_EQ(g->Fields()[0].Name.Get(), "Name");
  EXPECT_EQ(g->Fields()[0].DefaultValue.Get(), "none");
  EXPECT_EQ(g->Header().Description.Get(), std::string(100, 'd'));
  // Name lookup ignores case and also resolves the internal RecordID and RecordHash fields; an
  // unknown name gives nullopt.
  EXPECT_EQ(g->FieldNumberByName("amount"), 2);
  EXPECT_EQ(g->FieldNumberByName("RECORDID"), kRecordIDField);
  EXPECT_EQ(g->FieldNumberByName("recordhash"), kRecordHashField);
  EXPECT_EQ(g->FieldNumberByName("Missing"), std::nullopt);
  EXPECT_EQ(+g->FieldByNumber(kRecordHashField)->PhysicalSize, 16);
  EXPECT_EQ(+g->FieldByNumber(65535)->Offset, 5);
}

TEST_F(DataFileTest, DeletedChainIsLastInFirstOut) {
  auto f = Create({FieldDef("A", 6)});
  Append(*f, 10);
  ASSERT_TRUE(f->DeleteRecordSlot(3));
  ASSERT_TRUE(f->DeleteRecordSlot(7));
  // The most recent deletion becomes the head; the record count drops from 10 to 8.
  EXPECT_EQ(+f->Header().DeletedHead, 7);
  EXPECT_EQ(+f->Header().RecordCount, 8);
  // Deleting an already deleted slot raises an error rather than linking it into the chain a
  // second time.
  EXPECT_EQ(CodeOf([&] { f->DeleteRecordSlot(7); }), GAVRIX_KEYORRECDELETED);
  f->WriteDirtyBuffers();
  f->WriteHeader(false);
  // Dropping the buffers makes the GetRecord calls below read from disk, so the chain is checked
  // as it was stored. The handles are scoped so they are released before new slots are taken.
  f->DropBuffers();
  {
    auto r7 = f->GetRecord(7);
    auto r3 = f->GetRecord(3);
    EXPECT_TRUE(static_cast<TRecord&>(*r7).Deleted());
    EXPECT_EQ(static_cast<TRecord&>(*r7).ChainLink(), 3);
    EXPECT_EQ(static_cast<TRecord&>(*r3).ChainLink(), 0);
  }
  std::vector<std::int64_t> slots;
  for (int i = 0; i < 3; ++i) {
    TBufferHandle h = f->NewRecordSlot();
    slots.push_back(h->BlockNumber());
    EXPECT_FALSE(static_cast<TRecord&>(*h).Deleted());
  }
  // Reuse pops 7, then 3 (its link), then finds the chain empty and appends block 11.
  EXPECT_EQ(slots, (std::vector<std::int64_t>{7, 3, 11}));
  EXPECT_EQ(+f->Header().DeletedHead, 0);
  EXPECT_EQ(f->BlockCount(), 11);
}

TEST_F(DataFileTest, IdentifiersWrapAndTheHeaderFollowsTheWrap) {
  auto f = Create({FieldDef("A", 6, 29)});
  f->SetLastRecordID(2147483647);
  // At the int32 maximum the next identifier wraps to 1 instead of overflowing.
  EXPECT_EQ(f->NextRecordID(), 1);
  // Noting 1 right after the wrap replaces 2147483647, so the stored value follows the wrapped
  // sequence rather than staying at the old maximum.
  f->NoteRecordID(1);
  EXPECT_EQ(f->NextRecordID(), 2);
  f->NoteRecordID(1);  // the larger value stays
  EXPECT_EQ(+f->Header().LastRecordID, 1);

  f->SetLastAutoIncValue(2147483647);
  EXPECT_EQ(f->NextAutoIncValue(), 1);
  f->NoteAutoIncValue(1);
  EXPECT_EQ(+f->Header().LastAutoIncValue, 1);

  f->WriteHeader(false);
  // WriteHeader clears the changed flag, so the checks below see only changes made after it.
  EXPECT_FALSE(f->HeaderChangedFlag());
  f->SetLastRecordID(1);  // unchanged value: the header stays clean
  EXPECT_FALSE(f->HeaderChangedFlag());

  // Resetting the header properties restarts the BLOB stamp at 1 and marks the header as changed.
  f->SetHeaderProperties({});
  EXPECT_EQ(f->NextBlobStamp(), 1);
  EXPECT_TRUE(f->HeaderChangedFlag());
}

TEST_F(DataFileTest, FieldAndRecordLimits) {
  std::vector<TFieldDescriptor> blobs(256, FieldDef("B", 3));
  auto f = Create(blobs);
  // 256 BLOB fields are accepted and counted in the header; a 257th raises BLOBLIMIT.
  EXPECT_EQ(+f->Header().BlobFieldCount, 256);
  blobs.push_back(FieldDef("B", 3));
  EXPECT_EQ(CodeOf([&] { f->SetFieldDescriptors(blobs); }), GAVRIX_BLOBLIMIT);
  std::vector<TFieldDescriptor> wide(127, FieldDef("W", 9, 0, 512));  // 25 + 127 * 513 = 65176
  // 127 fields of 513 bytes give a 65176-byte record and are accepted; a 128th gives 65689 and
  // raises RECTOOBIG. An empty field list raises FLDLIMIT.
  EXPECT_EQ(CodeOf([&] { f->SetFieldDescriptors(wide); }), 0);
  wide.push_back(FieldDef("W", 9, 0, 512));
  EXPECT_EQ(CodeOf([&] { f->SetFieldDescriptors(wide); }), GAVRIX_RECTOOBIG);
  EXPECT_EQ(CodeOf([&] { f->SetFieldDescriptors({}); }), GAVRIX_FLDLIMIT);
}

TEST_F(DataFileTest, CacheCapacityFollowsTheRecordSize) {
  // 13 integer fields: 25 + 13 * 5 = 90 -> 96 bytes; 32768 / 136 = 240.
  auto f = Create(std::vector<TFieldDescriptor>(13, FieldDef("I", 6)));
  EXPECT_EQ(f->RecordSize(), 96);
  EXPECT_EQ(f->InitialCapacity(), 240);
  // Here the threshold is 60, which is 240 / 4.
  EXPECT_EQ(f->ReleaseThreshold(), 60);
}

TEST_F(DataFileTest, FullTableRaises9479) {
  {
    auto f = Create({FieldDef("A", 6)});
    // The scope destroys the file, so its bytes are on disk before the raw patch below.
    Append(*f, 1);
  }
  // Pretend the table holds the maximum number of records.
  std::fstream raw(Path(), std::ios::in | std::ios::out | std::ios::binary);
  // Writes MaxRecords + 1 into the field at offset 29, so the reopened file behaves as if every
  // record number were used and NewRecordSlot raises TABLEFULL.
  std::int32_t next = std::int32_t(Engine().MaxRecords()) + 1;
  raw.seekp(29);
  raw.write(reinterpret_cast<const char*>(&next), 4);
  raw.close();
  auto f = Open(true);
  EXPECT_EQ(CodeOf([&] { f->NewRecordSlot(); }), GAVRIX_TABLEFULL);
}

TEST_F(DataFileTest, DamagedFilesRaiseTheirErrors) {
  {
    auto f = Create({FieldDef("A", 6), FieldDef("B", 1, 0, 10)});
    Append(*f, 3);
  }
  // Each damaged case below is a patched or shortened copy of this good file, written over the
  // path before Open is tried.
  const std::vector<std::uint8_t> good = FileBytes(Path());
  auto write = [&](std::vector<std::uint8_t> bytes) {
    std::ofstream(Path(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                      std::streamsize(bytes.size()));
  };
  auto open_code = [&] { return CodeOf([&] { Open(); }); };
  // Byte by byte through at(): a bounds-checked copy of the good file.
  auto patched = [&](std::size_t offset, std::vector<std::uint8_t> patch) {
    std::vector<std::uint8_t> b = good;
    for (std::size_t i = 0; i < patch.size(); ++i) b.at(offset + i) = patch[i];
    return b;
  };

  write({good.begin(), good.begin() + 100});  // truncated header
  EXPECT_EQ(open_code(), GAVRIX_READERR);
  write({good.begin(), good.begin() + 900});  // truncated descriptor block
  EXPECT_EQ(open_code(), GAVRIX_READERR);
  // A record size of 40 disagrees with the size the descriptors lay out; a mismatch between header
  // and descriptors is reported as HEADERCORRUPT, not RECTOOBIG.
  write(patched(45, {40, 0}));  // record size the descriptors do not lay out
  EXPECT_EQ(open_code(), GAVRIX_HEADERCORRUPT);
  write(patched(47, {0, 0}));  // no fields
  EXPECT_EQ(open_code(), GAVRIX_HEADERCORRUPT);
  write(patched(512 + 172, {99, 0}));  // a descriptor's offset out of place
  EXPECT_EQ(open_code(), GAVRIX_HEADERCORRUPT);
  // Sets the second descriptor's size field to 65535, the same field that held 20 for the string
  // in the header test.
  write(patched(512 + 768 + 166, {0xFF, 0xFF}));  // a string too large for any record
  EXPECT_EQ(open_code(), GAVRIX_RECTOOBIG);

  write(good);
  auto f = Open();
  // Block numbers start at 1, so block 0 is as invalid as block 4 past the last of three records.
  EXPECT_EQ(CodeOf([&] { f->GetRecord(0); }), GAVRIX_FILECORRUPT);
  EXPECT_EQ(CodeOf([&] { f->GetRecord(4); }), GAVRIX_FILECORRUPT);  // past the last record
  EXPECT_EQ(CodeOf([&] { f->GetRecord(2); }), 0);
  // Leaves 5 bytes of record 3, so reading it is a short read (READERR) rather than an
  // out-of-range block. DropBuffers forces the read to come from the file.
  f->Truncate(f->DataStart() + 2 * f->RecordSize() + 5);  // record 3 cut short
  f->DropBuffers();
  EXPECT_EQ(CodeOf([&] { f->GetRecord(3); }), GAVRIX_READERR);
}

TEST_F(DataFileTest, RecordHashSkipsBlobAndInternalFieldsOnlyWhenTheTableHasBlobs) {
  TFieldDescriptor internal = FieldDef("Internal", 6);
  internal.Internal = 1;
  auto plain = Create({FieldDef("A", 6), internal});
  std::vector<std::uint8_t> rec(std::size_t(plain->RecordSize()), 0);
  WriteFieldValue(*plain, rec, 1, std::int64_t(5));
  // Without BLOB fields the hash is MD5 over every byte after the 25-byte prefix, so internal
  // fields change it.
  EXPECT_EQ(plain->RecordHash(rec), Md5(std::span<const std::uint8_t>(rec).subspan(25)));
  TDigest before = plain->RecordHash(rec);
  WriteFieldValue(*plain, rec, 2, std::int64_t(6));  // no BLOBs: internal fields count
  EXPECT_NE(plain->RecordHash(rec), before);
  plain.reset();

  auto with_blob = Create({FieldDef("A", 6), internal, FieldDef("M", 3, 22)});
  std::vector<std::uint8_t> r(std::size_t(with_blob->RecordSize()), 0);
  WriteFieldValue(*with_blob, r, 1, std::int64_t(5));
  TDigest h = with_blob->RecordHash(r);
  WriteFieldValue(*with_blob, r, 2, std::int64_t(6));
  WriteFieldValue(*with_blob, r, 3, TBlobReference{1, 2});
  // With a BLOB field present, the prefix, the internal field and the BLOB reference are all
  // excluded; only the ordinary field A changes the hash.
  r[1] = 9;  // the prefix never counts
  r[5] = 9;
  EXPECT_EQ(with_blob->RecordHash(r), h);
  WriteFieldValue(*with_blob, r, 1, std::int64_t(4));
  EXPECT_NE(with_blob->RecordHash(r), h);
}

TEST_F(DataFileTest, EncryptedTableEnciphersDescriptorsAsOneBufferAndEachRecordSlot) {
  const std::uint8_t key[] = {1, 2, 3, 4, 5, 6, 7, 8};
  TCipherContextHolder cipher(Engine().CryptoInit(key));
  // The cipher context on table_ is used by the Create and Open below, so both ends share the key.
  table_.cipher_context = cipher.Data();
  TDataHeaderProperties p;
  p.Encrypted = true;
  {
    auto f = Create({FieldDef("Name", 1, 0, 20), FieldDef("N", 6)}, p);
    for (int i = 1; i <= 2; ++i) {
      TBufferHandle h = f->NewRecordSlot();
      WriteFieldValue(*f, h->Bytes(), 1, std::string("secret"));
    }
    f->WriteDirtyBuffers();
    f->WriteHeader(false);
  }
  std::vector<std::uint8_t> b = FileBytes(Path());
  // Descriptors: one enciphered buffer of 2 * 768 bytes.
  std::vector<std::uint8_t> descriptors(b.begin() + 512, b.begin() + 512 + 2 * 768);
  EXPECT_NE(std::string(descriptors.begin() + 3, descriptors.begin() + 7), "Name");
  // Decrypting the whole 2 * 768-byte range at once restores the name at descriptor offset 3,
  // which shows the descriptors were enciphered as one buffer.
  Engine().DecryptBuffer(cipher.Data(), descriptors);
  EXPECT_EQ(std::string(descriptors.begin() + 3, descriptors.begin() + 7), "Name");
  // Records: each slot enciphered on its own, so equal records look equal.
  const std::size_t start = 512 + 2 * 768, size = 56;
  ASSERT_EQ(b.size(), start + 2 * size);
  // Both slots hold the same plaintext and no RecordID was set, so equal ciphertext shows each
  // slot is enciphered on its own. The search range drops the string's terminating NUL.
  EXPECT_TRUE(std::equal(b.begin() + start, b.begin() + start + size, b.begin() + start + size));
  EXPECT_EQ(std::search(b.begin() + start, b.end(), std::begin("secret"), std::end("secret") - 1), b.end());

  auto g = Open();
  TBufferHandle h = g->GetRecord(2);
  EXPECT_EQ(ReadFieldValue(*g, h->Bytes(), 1), TFieldValue(std::string("secret")));
  // The handle is released before the context is cleared and the buffers dropped, so record 1 must
  // be read and deciphered again without a key, which raises INVALIDPASSWORD.
  h.Release();
  table_.cipher_context = nullptr;
  g->DropBuffers();
  EXPECT_EQ(CodeOf([&] { g->GetRecord(1); }), GAVRIX_INVALIDPASSWORD);
}

TEST_F(DataFileTest, EmptyResetsTheCountersAndCutsTheRecords) {
  auto f = Create({FieldDef("A", 6)});
  Append(*f, 5);
  f->DeleteRecordSlot(2);
  // Empty also forgets the deleted chain, so slot 2 is not reused and the next new slot is block 1
  // again.
  f->Empty();
  EXPECT_EQ(f->BlockCount(), 0);
  EXPECT_EQ(+f->Header().DeletedHead, 0);
  EXPECT_EQ(+f->Header().RecordCount, 0);
  EXPECT_EQ(f->GetFileSize(), f->DataStart());
  EXPECT_EQ(f->BufferCount(), 0u);
  TBufferHandle h = f->NewRecordSlot();
  EXPECT_EQ(h->BlockNumber(), 1);
}

}  // namespace
}  // namespace gavrix
