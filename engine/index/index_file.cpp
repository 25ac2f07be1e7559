/*
 * Keeps the state of one table's index file: a header with the free-list head, the next page
 * number and a root page per slot, the 32 index descriptors, and a page store. OpenImage reads the
 * header, checks version and signature, reads the descriptor block and loads the pages;
 * ValidateHeader checks the loaded definitions against the table's fields, and SaveImage writes
 * everything back. PinPage, AllocatePage and FreePage serve the trees and keep free pages chained
 * through NextPage. TSharedPages routes page access through a locked wrapper while it lives. The
 * full-text parameters live in a chain of parameter pages rooted at the text slot's DataRootPages
 * entry.
 */
#include "engine/index/index_file.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/core/data_engine.h"

namespace gavrix {

namespace {

// Thin forwarders to the page's little-endian 32-bit readers and writers.
std::uint32_t Get32(const std::uint8_t* p) { return TPage::Get32(p); }
void Put32(std::uint8_t* p, std::uint32_t v) { TPage::Put32(p, v); }

bool IsNameStart(char c) {
  auto b = static_cast<unsigned char>(c);
  // Accepts ASCII letters, the underscore and bytes 128 to 254; digits, spaces and byte 255 are
  // refused as a first character.
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

// Only spaces are trimmed; a string of spaces alone gives an empty string.
std::string Trimmed(std::string_view s) {
  auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

// Compares after trimming and per std::tolower, so " Name " and "NAME" count as the same name.
bool SameName(std::string_view a, std::string_view b) {
  std::string x = Trimmed(a), y = Trimmed(b);
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char p, char q) {
           return std::tolower(static_cast<unsigned char>(p)) == std::tolower(static_cast<unsigned char>(q));
         });
}

}  // namespace

// The space set holds the control bytes 1 to 32 and the listed punctuation; the include set holds
// letters, digits, the underscore and bytes 128 to 254.
TTextIndexParams TTextIndexParams::Defaults() {
  TTextIndexParams p;
  p.StopWords = {"A",  "AN", "AND",  "BE",  "FOR",  "HOW",  "IN",   "IS",    "IT",  "OF",  "ON",
                 "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  for (int c = 1; c <= 32; ++c) CharSetAdd(p.SpaceChars, static_cast<std::uint8_t>(c));
  for (char c : std::string_view("*+,-./:;<=>\\`")) CharSetAdd(p.SpaceChars, static_cast<std::uint8_t>(c));
  for (int c = 'A'; c <= 'Z'; ++c) CharSetAdd(p.IncludeChars, static_cast<std::uint8_t>(c));
  for (int c = 'a'; c <= 'z'; ++c) CharSetAdd(p.IncludeChars, static_cast<std::uint8_t>(c));
  for (int c = '0'; c <= '9'; ++c) CharSetAdd(p.IncludeChars, static_cast<std::uint8_t>(c));
  CharSetAdd(p.IncludeChars, '_');
  for (int c = 128; c <= 254; ++c) CharSetAdd(p.IncludeChars, static_cast<std::uint8_t>(c));
  return p;
}

// --- Header --------------------------------------------------------------------

void TIndexFileHeader::Load(std::span<const std::uint8_t, kIndexHeaderSize> image) {
  using namespace index_header_layout;
  // RootPages and DataRootPages are each 32 consecutive 4-byte entries, one per slot.
  UpdateCount = Get32(&image[kUpdateCount]);
  Version = image[kVersion];
  std::copy_n(&image[kSignature], 16, Signature.begin());
  FreePageHead = Get32(&image[kFreePageHead]);
  NextNewPage = Get32(&image[kNextNewPage]);
  SecondaryCount = image[kSecondaryCount];
  for (std::size_t k = 0; k < kIndexSlotCount; ++k) {
    RootPages[k] = Get32(&image[kRootPages + 4 * k]);
    DataRootPages[k] = Get32(&image[kDataRootPages + 4 * k]);
  }
}

void TIndexFileHeader::Store(std::span<std::uint8_t, kIndexHeaderSize> image) const {
  using namespace index_header_layout;
  // Zero-filled so that every byte not written below is 0.
  std::fill(image.begin(), image.end(), std::uint8_t{0});
  Put32(&image[kUpdateCount], UpdateCount);
  image[kVersion] = Version;
  std::copy(Signature.begin(), Signature.end(), &image[kSignature]);
  Put32(&image[kFreePageHead], FreePageHead);
  Put32(&image[kNextNewPage], NextNewPage);
  image[kSecondaryCount] = SecondaryCount;
  for (std::size_t k = 0; k < kIndexSlotCount; ++k) {
    Put32(&image[kRootPages + 4 * k], RootPages[k]);
    Put32(&image[kDataRootPages + 4 * k], DataRootPages[k]);
  }
}

// --- TIndexFile ---------------------------------------------------------------

TIndexFile::TIndexFile(std::string table_name, std::uint32_t page_size)
    : table_name_(std::move(table_name)), page_size_(page_size) {
  // A new file starts with an in-memory store, the default primary in slot 0 and a text index
  // without fields in slot 31.
  SetPageStore(nullptr);
  descriptors_[0] = TIndexDescriptor::DefaultPrimary();
  descriptors_[kTextIndexSlot] = TIndexDescriptor::TextIndex({});
}

TIndexFile::~TIndexFile() = default;

// A null store is replaced by a memory store whose first callback raises index corruption and
// whose second receives the new page count and checks the file-size limit for count - PageCount()
// added pages.
void TIndexFile::SetPageStore(std::unique_ptr<TPageStore> store) {
  if (!store) {
    store = std::make_unique<TMemoryPageStore>(
        page_size_, [this] { RaiseCorrupt(); }, [this](std::uint32_t count) { CheckRoom(count - PageCount()); });
  }
  store_ = std::move(store);
  pin_store_ = store_.get();
}

void TIndexFile::RaiseCorrupt() const {
  Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_INDEXCORRUPT, .ErrorTableName = table_name_});
}

void TIndexFile::RaiseCorrupt(std::size_t slot) const {
  Engine().RaiseError(
      TErrorInfo{.ErrorCode = GAVRIX_INDEXCORRUPT, .ErrorTableName = table_name_, .ErrorIndexName = IndexName(slot)});
}

// Slot 0 is always reported as "Primary", since its stored name is empty.
std::string TIndexFile::IndexName(std::size_t slot) const {
  return slot == 0 ? std::string("Primary") : GetDescriptor(slot).IndexName;
}

void TIndexFile::RaiseHeaderCorrupt() const {
  Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_HEADERCORRUPT, .ErrorTableName = table_name_});
}

// Works in place, and does nothing for a file without encryption.
void TIndexFile::Crypt(std::span<std::uint8_t> buffer, bool encrypt) const {
  if (!Encrypted()) return;
  if (encrypt) {
    Engine().EncryptBuffer(cipher_.Data, buffer);
  } else {
    Engine().DecryptBuffer(cipher_.Data, buffer);
  }
}

void TIndexFile::CreateHeader() {
  header_ = TIndexFileHeader{};
  // epoch_ is bumped whenever the header is reset, reloaded or emptied.
  ++epoch_;
  header_.Version = kTableFormatVersion;
  const TDigest& digest = Engine().SignatureDigest();
  std::copy(digest.begin(), digest.end(), header_.Signature.begin());
  header_modified_ = true;
}

void TIndexFile::LoadHeaderImage(std::span<const std::uint8_t> image) {
  // The header is decrypted in a copy, so the caller's image stays as read.
  if (image.size() < kIndexHeaderSize) RaiseHeaderCorrupt();
  std::array<std::uint8_t, kIndexHeaderSize> plain;
  std::copy_n(image.begin(), kIndexHeaderSize, plain.begin());
  Crypt(plain, false);
  header_.Load(plain);
  header_modified_ = false;
  ++epoch_;
}

void TIndexFile::StoreHeaderImage(std::span<std::uint8_t> image) {
  // Counted before serialising, so the image written already holds the new count.
  ++header_.UpdateCount;
  std::span<std::uint8_t, kIndexHeaderSize> out = image.first<kIndexHeaderSize>();
  header_.Store(out);
  Crypt(out, true);
  header_modified_ = false;
}

void TIndexFile::LoadDescriptorImage(std::span<const std::uint8_t> image) {
  if (image.size() < kIndexDescriptorBlockSize) RaiseHeaderCorrupt();
  // The whole 32-slot block is decrypted as one buffer; slot k then starts at byte k * 768.
  std::vector<std::uint8_t> plain(image.begin(), image.begin() + kIndexDescriptorBlockSize);
  Crypt(plain, false);
  for (std::size_t k = 0; k < kIndexSlotCount; ++k) {
    descriptors_[k].Load(std::span(plain).subspan(k * kIndexDescriptorSize).first<kIndexDescriptorSize>());
  }
  descriptors_modified_ = false;
}

void TIndexFile::StoreDescriptorImage(std::span<std::uint8_t> image) const {
  std::span<std::uint8_t> out = image.first(kIndexDescriptorBlockSize);
  for (std::size_t k = 0; k < kIndexSlotCount; ++k) {
    descriptors_[k].Store(out.subspan(k * kIndexDescriptorSize).first<kIndexDescriptorSize>());
  }
  Crypt(out, true);
}

// An older version gives GAVRIX_OLDVERSION and a newer one GAVRIX_BADSIGNATURE; the signature must
// match either the current engine digest or the digest of the default signature.
void TIndexFile::CheckHeader() const {
  auto raise = [this](std::uint16_t code) {
    Engine().RaiseError(TErrorInfo{.ErrorCode = code, .ErrorTableName = table_name_});
  };
  if (header_.Version != kTableFormatVersion) raise(header_.Version < kTableFormatVersion ? GAVRIX_OLDVERSION : GAVRIX_BADSIGNATURE);
  const TDigest current = Engine().SignatureDigest();
  const TDigest standard = Engine().Digest(kDefaultEngineSignature);
  if (!std::equal(current.begin(), current.end(), header_.Signature.begin()) &&
      !std::equal(standard.begin(), standard.end(), header_.Signature.begin())) {
    raise(GAVRIX_BADSIGNATURE);
  }
  if (header_.SecondaryCount > kMaxSecondaryIndexes) RaiseHeaderCorrupt();
}

// Field numbers must be nonzero for exactly the first FieldCount entries and 0 after them, e.g.
// FieldCount 2 with numbers 3 and 0 fails at the second entry. Every field except the RecordID and
// RecordHash pseudo-fields must resolve and must not be a blob, and the computed key length must
// fit the page and equal the stored one.
void TIndexFile::ValidateIndexDefinition(const TIndexDescriptor& d, const TFieldResolver& fields, bool primary) const {
  if (d.FieldCount < 1 || d.FieldCount > kMaxIndexFields) RaiseHeaderCorrupt();
  for (std::size_t i = 0; i < kMaxIndexFields; ++i) {
    if ((i < d.FieldCount) != (d.FieldNumbers[i] != 0)) RaiseHeaderCorrupt();
  }
  if (static_cast<std::uint8_t>(d.Compression) > 3) RaiseHeaderCorrupt();
  if (primary && (!d.IndexName.empty() || !d.Unique)) RaiseHeaderCorrupt();
  for (std::size_t i = 0; i < d.FieldCount; ++i) {
    std::int16_t n = d.FieldNumbers[i];
    if (n == kRecordIDField || n == kRecordHashField) continue;
    auto f = fields ? fields(n) : std::nullopt;
    if (!f || f->Type == kTypeBlob) RaiseHeaderCorrupt();
  }
  std::size_t length = TIndexKey::ComputeKeyLength(d, primary ? 0 : 1, fields);
  if (!KeyLengthFits(length, d.Unique, page_size_) || length != d.KeyLength) {
    RaiseHeaderCorrupt();
  }
}

// Page numbers in the header must not exceed the page count, where 0 means none; NextNewPage may
// not be 0.
void TIndexFile::ValidateHeader(const TFieldResolver& fields) const {
  const std::uint32_t pages = PageCount();
  if (header_.NextNewPage == 0) RaiseHeaderCorrupt();
  auto in_range = [pages](std::uint32_t n) { return n <= pages; };
  if (!in_range(header_.FreePageHead)) RaiseHeaderCorrupt();
  for (std::size_t k = 0; k < kIndexSlotCount; ++k) {
    if (!in_range(header_.RootPages[k]) || !in_range(header_.DataRootPages[k])) RaiseHeaderCorrupt();
  }
  if (header_.SecondaryCount > kMaxSecondaryIndexes) RaiseHeaderCorrupt();
  ValidateIndexDefinition(descriptors_[0], fields, true);
  for (std::size_t k = 1; k <= header_.SecondaryCount; ++k) {
    const TIndexDescriptor& d = descriptors_[k];
    if (d.IndexName.empty() || d.IndexName.size() > kMaxIndexNameLength || !IsNameStart(d.IndexName[0])) {
      RaiseHeaderCorrupt();
    }
    // Each name is compared only with earlier slots, so every pair is checked once.
    for (std::size_t j = 1; j < k; ++j) {
      if (SameName(descriptors_[j].IndexName, d.IndexName)) RaiseHeaderCorrupt();
    }
    ValidateIndexDefinition(d, fields, false);
  }
  // The text slot must keep its fixed name, key length, full compression and no key statistics,
  // whatever the other slots hold.
  const TIndexDescriptor& text = descriptors_[kTextIndexSlot];
  if (text.IndexName != kTextIndexName || text.KeyLength != kTextIndexKeyLength ||
      text.Compression != TKeyCompression::kcFull || !text.NoKeyStatistics || text.FieldCount > kMaxIndexFields) {
    RaiseHeaderCorrupt();
  }
  for (std::size_t i = 0; i < text.FieldCount; ++i) {
    auto f = fields ? fields(text.FieldNumbers[i]) : std::nullopt;
    if (!f || !(f->Type == kTypeString || (f->Type == kTypeBlob && f->SubType == 22))) RaiseHeaderCorrupt();
  }
}

// The image is the header, then the descriptor block, then the pages from kIndexDataStart. Exactly
// NextNewPage - 1 pages are taken and any bytes after them are ignored, e.g. NextNewPage 5 needs
// at least 4 whole pages.
void TIndexFile::OpenImage(std::span<const std::uint8_t> file) {
  if (file.size() < kIndexDataStart) RaiseHeaderCorrupt();
  LoadHeaderImage(file.first(kIndexHeaderSize));
  CheckHeader();
  LoadDescriptorImage(file.subspan(kIndexHeaderSize, kIndexDescriptorBlockSize));
  std::span<const std::uint8_t> pages = file.subspan(kIndexDataStart);
  // NextNewPage 0 is tested first because NextNewPage - 1 would wrap around.
  if (header_.NextNewPage == 0 || pages.size() / page_size_ < header_.NextNewPage - 1) RaiseHeaderCorrupt();
  pages = pages.first(std::size_t{header_.NextNewPage - 1} * page_size_);
  auto store = std::make_unique<TMemoryPageStore>(
      page_size_, [this] { RaiseCorrupt(); }, [this](std::uint32_t count) { CheckRoom(count - PageCount()); });
  if (Encrypted()) {
    std::vector<std::uint8_t> plain(pages.begin(), pages.end());
    // Each page is decrypted on its own, in a copy of the image.
    for (std::size_t off = 0; off < plain.size(); off += page_size_) Crypt(std::span(plain).subspan(off, page_size_), false);
    store->LoadImages(plain);
  } else {
    store->LoadImages(pages);
  }
  // The old store is replaced only after the pages have loaded, and pins go straight to the new
  // store.
  store_ = std::move(store);
  pin_store_ = store_.get();
}

// Pages are appended only for a memory store; with any other store the image holds only the header
// and the descriptor block.
std::vector<std::uint8_t> TIndexFile::SaveImage() {
  std::vector<std::uint8_t> file(kIndexDataStart);
  StoreHeaderImage(std::span(file).first(kIndexHeaderSize));
  StoreDescriptorImage(std::span(file).subspan(kIndexHeaderSize));
  descriptors_modified_ = false;
  auto* memory = dynamic_cast<TMemoryPageStore*>(store_.get());
  if (memory) {
    std::vector<std::uint8_t> pages = memory->SaveImages();
    // Each page is encrypted on its own, in the copy returned by SaveImages.
    for (std::size_t off = 0; off < pages.size(); off += page_size_) Crypt(std::span(pages).subspan(off, page_size_), true);
    file.insert(file.end(), pages.begin(), pages.end());
  }
  return file;
}

// Drops every page; NextNewPage 1 means the file holds no pages. The index definitions are kept.
void TIndexFile::EmptyIndexFile() {
  store_->Truncate(0);
  ++epoch_;
  header_.UpdateCount = 0;
  header_.NextNewPage = 1;
  header_.FreePageHead = 0;
  header_.RootPages.fill(0);
  header_.DataRootPages.fill(0);
  header_modified_ = true;
}

// --- Index definitions ---------------------------------------------------------

void TIndexFile::SetDescriptor(std::size_t slot, const TIndexDescriptor& d) {
  // at() throws std::out_of_range for a slot of 32 or more.
  descriptors_.at(slot) = d;
  MarkChanged();
}

// Allowed only while the primary is still the default one. A key field that resolves to a blob is
// refused; fields that do not resolve pass here. The root becomes 0, an empty tree.
void TIndexFile::SetPrimaryIndex(const TIndexDescriptor& d, const TFieldResolver& fields) {
  auto raise = [this](std::uint16_t code, std::string field = {}) {
    Engine().RaiseError(TErrorInfo{.ErrorCode = code, .ErrorTableName = table_name_,
                                   .ErrorFieldName = std::move(field), .ErrorIndexName = "Primary"});
  };
  if (!descriptors_[0].IsDefaultPrimary()) raise(GAVRIX_PRIMARYKEYREDEFINE);
  if (d.FieldCount > kMaxIndexFields) raise(GAVRIX_INDEXLIMIT);
  for (std::size_t i = 0; i < d.KeyFieldCount(); ++i) {
    auto f = fields ? fields(d.FieldNumbers[i]) : std::nullopt;
    if (f && f->Type == kTypeBlob) raise(GAVRIX_SEARCHCOLREQD, f->Name);
  }
  descriptors_[0] = d;
  descriptors_[0].IndexName.clear();
  descriptors_[0].Unique = true;
  header_.RootPages[0] = 0;
  MarkChanged();
}

void TIndexFile::AddSecondaryIndex(const TIndexDescriptor& d, const TFieldResolver& fields) {
  auto raise = [&](std::uint16_t code, std::string field = {}) {
    Engine().RaiseError(TErrorInfo{.ErrorCode = code, .ErrorTableName = table_name_,
                                   .ErrorFieldName = std::move(field), .ErrorIndexName = d.IndexName});
  };
  if (header_.SecondaryCount >= kMaxSecondaryIndexes || d.FieldCount > kMaxIndexFields) raise(GAVRIX_INDEXLIMIT);
  if (Trimmed(d.IndexName).empty()) raise(GAVRIX_INDEXNAMEREQUIRED);
  // The trim check above ensures the name is not empty, so its first character exists; a leading
  // space fails here.
  if (!IsNameStart(d.IndexName[0])) raise(GAVRIX_INVALIDINDEXNAME);
  for (std::size_t k = 1; k <= header_.SecondaryCount; ++k) {
    if (SameName(descriptors_[k].IndexName, d.IndexName)) raise(GAVRIX_INDEXEXISTS);
  }
  for (std::size_t i = 0; i < d.KeyFieldCount(); ++i) {
    auto f = fields ? fields(d.FieldNumbers[i]) : std::nullopt;
    if (f && f->Type == kTypeBlob) raise(GAVRIX_SEARCHCOLREQD, f->Name);
  }
  // The new index takes the slot after the last secondary, e.g. with 2 secondaries it takes slot
  // 3.
  std::size_t slot = ++header_.SecondaryCount;
  descriptors_[slot] = d;
  header_.RootPages[slot] = 0;
  header_.DataRootPages[slot] = 0;
  MarkChanged();
}

// Slot 0 reverts to the default primary. A secondary's slot is closed by moving every higher
// secondary down one, e.g. deleting slot 2 of 4 moves 3 to 2 and 4 to 3, so secondaries stay in
// 1..SecondaryCount; the loop stops at slot 30, so slot 31 is never moved. Any other slot changes
// nothing.
void TIndexFile::DeleteIndex(std::size_t slot) {
  if (slot == 0) {
    descriptors_[0] = TIndexDescriptor::DefaultPrimary();
    header_.RootPages[0] = 0;
  } else if (slot <= header_.SecondaryCount) {
    for (std::size_t k = slot; k < kMaxSecondaryIndexes; ++k) {
      descriptors_[k] = descriptors_[k + 1];
      header_.RootPages[k] = header_.RootPages[k + 1];
      header_.DataRootPages[k] = header_.DataRootPages[k + 1];
    }
    descriptors_[kMaxSecondaryIndexes] = TIndexDescriptor{};
    header_.RootPages[kMaxSecondaryIndexes] = 0;
    header_.DataRootPages[kMaxSecondaryIndexes] = 0;
    --header_.SecondaryCount;
  } else {
    return;
  }
  MarkChanged();
}

// Searches the primary, the live secondaries and the text slot; the primary's name is empty, so it
// never matches.
bool TIndexFile::IndexExists(std::string_view name) const noexcept {
  for (std::size_t k = 0; k < kIndexSlotCount; ++k) {
    if (k != 0 && k > header_.SecondaryCount && k != kTextIndexSlot) continue;
    if (!descriptors_[k].IndexName.empty() && SameName(descriptors_[k].IndexName, name)) return true;
  }
  return false;
}

void TIndexFile::SetRootPage(std::size_t slot, std::uint32_t page) {
  const auto lock = SharedLock();
  header_.RootPages.at(slot) = page;
  header_modified_ = true;
}

void TIndexFile::SetDataRootPage(std::size_t slot, std::uint32_t page) {
  header_.DataRootPages.at(slot) = page;
  header_modified_ = true;
}

// --- Pages ----------------------------------------------------------------------

void TIndexFile::CheckRoom(std::uint32_t extra) const {
  // Computed in 64 bits so that (pages + extra) * page size cannot overflow before the comparison
  // with the engine's file-size limit.
  const std::int64_t size = static_cast<std::int64_t>(kIndexDataStart) +
                            (static_cast<std::int64_t>(PageCount()) + extra) * page_size_;
  if (size > Engine().MaxFileSize()) {
    Engine().RaiseError(TErrorInfo{.ErrorCode = GAVRIX_TABLEFULL, .ErrorTableName = table_name_});
  }
}

// Pages are numbered from 1; 0 or a number past the last page raises index corruption. Pins go
// through pin_store_, which is the locked wrapper while a TSharedPages lives.
TPageRef TIndexFile::PinPage(std::uint32_t n) {
  const auto lock = SharedLock();
  if (n == 0 || n > PageCount()) RaiseCorrupt();
  return TPageRef(*pin_store_, pin_store_->Pin(n));
}

TPageRef TIndexFile::AllocatePage(const TPageFormat& format) {
  const auto lock = SharedLock();
  TPageRef page;
  // The free list is used first; the file grows only when it is empty.
  if (header_.FreePageHead != 0) {
    page = PinPage(header_.FreePageHead);
    // A free page holds no entries and links to a page of the file; anything
    // else means the free list runs through live pages.
    if (page->KeyCount() != 0 || page->NextPage > PageCount() || page->NextPage == page->Number) RaiseCorrupt();
    header_.FreePageHead = page->NextPage;
  } else {
    CheckRoom(1);
    page = TPageRef(*pin_store_, pin_store_->Append());
    // NextNewPage is one past the last page, and the appended page takes the new page count as its
    // number.
    header_.NextNewPage = store_->PageCount() + 1;  // a buffered store has advanced it already
    page->Number = PageCount();
  }
  header_modified_ = true;
  // Both branches hand out a page reset to the given format.
  page->Reset(format);
  return page;
}

// Pushes the page onto the front of the free list, so the next allocation returns it first.
void TIndexFile::FreePage(TPage& page) {
  const auto lock = SharedLock();
  page.ResetRaw();
  page.SetRawKeyCount(0);
  page.NextPage = header_.FreePageHead;
  page.Modified = true;
  header_.FreePageHead = page.Number;
  header_modified_ = true;
}

namespace {

// The page store of a TSharedPages: every call under its lock.
class TLockedPageStore final : public TPageStore {
 public:
  // Forwards each call while holding the shared recursive mutex, so a thread that already holds
  // that lock can call in again.
  TLockedPageStore(TPageStore& store, std::recursive_mutex& lock) : store_(store), lock_(lock) {}
  std::uint32_t PageSize() const noexcept override { return store_.PageSize(); }
  std::uint32_t PageCount() const noexcept override {
    const std::lock_guard guard(lock_);
    return store_.PageCount();
  }
  TPage& Pin(std::uint32_t n) override {
    const std::lock_guard guard(lock_);
    return store_.Pin(n);
  }
  TPage& Append() override {
    const std::lock_guard guard(lock_);
    return store_.Append();
  }
  void Unpin(TPage& page) noexcept override {
    const std::lock_guard guard(lock_);
    store_.Unpin(page);
  }
  void Flush() override {
    const std::lock_guard guard(lock_);
    store_.Flush();
  }
  void Truncate(std::uint32_t page_count) override {
    const std::lock_guard guard(lock_);
    store_.Truncate(page_count);
  }

 private:
  TPageStore& store_;
  std::recursive_mutex& lock_;
};

}  // namespace

// While this object lives, pins go through the locked wrapper and shared_lock_ points to its
// mutex; the destructor points both back at the plain store.
TIndexFile::TSharedPages::TSharedPages(TIndexFile& file)
    : file_(file), store_(std::make_unique<TLockedPageStore>(*file.store_, lock_)) {
  file_.pin_store_ = store_.get();
  file_.shared_lock_ = &lock_;
}

TIndexFile::TSharedPages::~TSharedPages() {
  file_.pin_store_ = file_.store_.get();
  file_.shared_lock_ = nullptr;
}

// --- Full-text parameter chain ------------------------------------------------

TTextIndexParams TIndexFile::LoadTextIndexParams() {
  // The chain holds a 32-bit count, then a 32-bit length and the bytes of each stop word, then two
  // 32-byte character sets, each preceded by the value 32. No item is split across pages, and the
  // visited set raises corruption on a cycle. Root 0 gives the defaults.
  std::uint32_t n = header_.DataRootPages[kTextIndexSlot];
  if (n == 0) return TTextIndexParams::Defaults();
  const std::size_t area = page_size_ - kPageHeaderSize;
  std::set<std::uint32_t> visited;
  TPageRef page;
  std::size_t pos = 0;
  auto next_page = [&] {
    std::uint32_t next = page ? page->NextPage : n;
    if (next == 0 || !visited.insert(next).second) RaiseCorrupt();
    page = PinPage(next);
    if (page->PageType != ptParameter) RaiseCorrupt();
    pos = 0;
  };
  auto item = [&](std::size_t size) -> const std::uint8_t* {
    // An item that does not fit the rest of the page starts at offset 0 of the next one, e.g. with
    // an area of 100 and pos 98 a 4-byte item moves on.
    if (!page || pos + size > area) next_page();
    const std::uint8_t* p = page->Data().data() + pos;
    pos += size;
    return p;
  };
  TTextIndexParams params;
  std::int32_t count = static_cast<std::int32_t>(Get32(item(4)));
  if (count < 0) RaiseCorrupt();
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t length = static_cast<std::int32_t>(Get32(item(4)));
    // A length above one page's data area could never be read in one item, so it is rejected.
    if (length < 0 || static_cast<std::size_t>(length) > area) RaiseCorrupt();
    const std::uint8_t* chars = item(static_cast<std::size_t>(length));
    params.StopWords.emplace_back(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length));
  }
  for (TCharSet* set : {&params.SpaceChars, &params.IncludeChars}) {
    if (Get32(item(4)) != 32) RaiseCorrupt();
    std::copy_n(item(32), 32, set->begin());
  }
  return params;
}

// Writes the same layout as LoadTextIndexParams reads, with the same rule that an item never
// crosses a page.
void TIndexFile::SaveTextIndexParams(const TTextIndexParams& params) {
  const std::size_t area = page_size_ - kPageHeaderSize;
  // Existing chain pages are reused in order; pages left over are freed.
  std::vector<std::uint32_t> chain;
  std::set<std::uint32_t> seen;
  for (std::uint32_t n = header_.DataRootPages[kTextIndexSlot]; n != 0;) {
    if (!seen.insert(n).second) RaiseCorrupt();
    TPageRef p = PinPage(n);
    if (p->PageType != ptParameter) RaiseCorrupt();
    chain.push_back(n);
    n = p->NextPage;
  }
  std::vector<std::vector<std::uint8_t>> pages;
  // pos starts at area, so the first item opens the first page.
  std::size_t pos = area;
  auto put = [&](const void* data, std::size_t size) {
    // A stop word longer than the data area is cut to it, matching the length written before it.
    size = std::min(size, area);
    if (pos + size > area) {
      pages.emplace_back(area, 0);
      pos = 0;
    }
    std::memcpy(pages.back().data() + pos, data, size);
    pos += size;
  };
  auto put32 = [&](std::uint32_t v) {
    std::uint8_t b[4];
    Put32(b, v);
    put(b, 4);
  };
  put32(static_cast<std::uint32_t>(params.StopWords.size()));
  for (const std::string& w : params.StopWords) {
    put32(static_cast<std::uint32_t>(std::min(w.size(), area)));
    if (!w.empty()) put(w.data(), w.size());
  }
  put32(32);
  put(params.SpaceChars.data(), 32);
  put32(32);
  put(params.IncludeChars.data(), 32);

  // The format only serves AllocatePage; each page is rewritten as a parameter page below.
  TPageFormat format{page_size_, kTextIndexKeyLength, TKeyCompression::kcFull, false, false};
  for (std::size_t i = chain.size(); i < pages.size(); ++i) {
    TPageRef p = AllocatePage(format);
    chain.push_back(p->Number);
  }
  // Chain pages no longer needed are returned to the free list.
  for (std::size_t i = pages.size(); i < chain.size(); ++i) {
    TPageRef p = PinPage(chain[i]);
    FreePage(*p);
  }
  chain.resize(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    TPageRef p = PinPage(chain[i]);
    p->ResetRaw();
    p->PageType = ptParameter;
    p->SetRawKeyCount(0);
    p->PrevPage = 0;
    p->UsedBytes = 0;
    // Pages are linked in chain order, and the last one ends with NextPage 0.
    p->NextPage = i + 1 < chain.size() ? chain[i + 1] : 0;
    std::copy(pages[i].begin(), pages[i].end(), p->Data().begin());
    p->Modified = true;
  }
  // The count is always written, so pages is never empty and the root is the first chain page.
  SetDataRootPage(kTextIndexSlot, chain.empty() ? 0 : chain[0]);
}

}  // namespace gavrix
