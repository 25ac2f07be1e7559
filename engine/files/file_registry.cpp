/*
 * Keeps the process's shared base-file objects in two registries, one for disk files and one for
 * memory files, each a vector sorted by name key under its own lock, exclusive for changes and
 * shared for queries. Opening a registered name reuses its object, so several engine files share
 * one base file and its open count, and exclusivity is judged against that count. Disk objects are
 * made on demand and dropped at their last close. Memory files exist only once created and stay
 * registered until deleted or closed as temporary. Calls answer a handle or a negated code instead
 * of raising.
 */
#include "engine/files/file_registry.h"

#include <algorithm>
#include <cctype>

#include "engine/core/data_engine.h"
#include "engine/core/errors.h"
#include "engine/files/memory_file.h"
#include "engine/files/physical_file.h"
#include "platform/file.h"

namespace gavrix {
namespace {

// Negated so that TEngineFile::Check raises the positive code.
constexpr std::int64_t kNotFound = -std::int64_t(GAVRIX_OSENOENT);
constexpr std::int64_t kAccessDenied = -std::int64_t(GAVRIX_OSEACCES);

// Strips only space characters: "  a.dat " becomes "a.dat"; tabs stay.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

TFileRegistry::TFileRegistry()
    : TFileRegistry([](const std::string& name, const TFileFlags& flags) -> std::unique_ptr<TBaseFile> {
        return std::make_unique<TPhysicalFile>(name, flags);
      }) {}

TFileRegistry::TFileRegistry(TDiskFileFactory disk_factory) : disk_factory_(std::move(disk_factory)) {
  // Only memory-file names are folded to upper case here.
  memory_.case_insensitive = true;
}

TFileRegistry::~TFileRegistry() { CloseAll(); }

std::string TFileRegistry::Key(const TRegistry& r, std::string_view name) {
  std::string key(Trim(name));
  // The cast through unsigned char keeps toupper defined for bytes above 127.
  if (r.case_insensitive)
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

std::size_t TFileRegistry::Find(const TRegistry& r, const std::string& key, bool& found) {
  auto it = std::lower_bound(r.files.begin(), r.files.end(), key,
                             [&](const std::unique_ptr<TBaseFile>& f, const std::string& k) {
                               return Key(r, f->FileName()) < k;
                             });
  // The returned index is the insertion point whether or not the name was found.
  found = it != r.files.end() && Key(r, (*it)->FileName()) == key;
  return std::size_t(it - r.files.begin());
}

void TFileRegistry::Insert(TRegistry& r, std::unique_ptr<TBaseFile> file) {
  bool found;
  // found is not consulted; RenameSharedFile calls this only after removing the entry and making
  // sure the new name is absent.
  std::size_t at = Find(r, Key(r, file->FileName()), found);
  r.files.insert(r.files.begin() + std::ptrdiff_t(at), std::move(file));
}

std::unique_ptr<TBaseFile> TFileRegistry::NewFile(bool in_memory, const std::string& name,
                                                  const TFileFlags& flags) {
  if (in_memory) return std::make_unique<TMemoryFile>(name, flags);
  return disk_factory_(name, flags);
}

std::int64_t TFileRegistry::OpenSharedFile(const std::string& name, bool in_memory, TFileFlags& flags,
                                           TBaseFile** file) {
  TRegistry& r = Select(in_memory);
  std::unique_lock lock(r.lock);
  bool found;
  std::size_t at = Find(r, Key(r, name), found);
  TBaseFile* f = nullptr;
  std::int64_t handle;
  if (found) {
    f = r.files[at].get();
    // An open object refuses a second opener when either side asks for exclusive use; an idle
    // object takes the new opener's Exclusive, ReadOnly, Temporary and Hidden flags.
    if (f->OpenCount() > 0) {
      if (f->Flags().Exclusive || flags.Exclusive) return kAccessDenied;
    } else {
      f->Flags().Exclusive = flags.Exclusive;
      f->Flags().ReadOnly = flags.ReadOnly;
      f->Flags().Temporary = flags.Temporary;
      f->Flags().Hidden = flags.Hidden;
    }
    handle = f->Open();
    if (handle < 0) return handle;
  } else {
    // A memory file must be created before it can be opened.
    if (in_memory) return kNotFound;
    std::unique_ptr<TBaseFile> created = NewFile(false, std::string(Trim(name)), flags);
    handle = created->Open();
    // A failed open returns before insertion, so the object is destroyed unregistered; the index
    // from Find is still valid because the lock is held throughout.
    if (handle < 0) return handle;
    f = created.get();
    r.files.insert(r.files.begin() + std::ptrdiff_t(at), std::move(created));
  }
  flags.OpenedReadOnly = f->Flags().OpenedReadOnly;
  flags.ReadOnlyAttribute = f->Flags().ReadOnlyAttribute;
  *file = f;
  return handle;
}

std::int64_t TFileRegistry::CreateSharedFile(const std::string& name, bool in_memory, const TFileFlags& flags,
                                             TBaseFile** file) {
  TRegistry& r = Select(in_memory);
  std::unique_lock lock(r.lock);
  bool found;
  std::size_t at = Find(r, Key(r, name), found);
  TFileFlags create_flags = flags;
  create_flags.Exclusive = true;  // a file being created is shared with no one
  if (found) {
    TBaseFile* f = r.files[at].get();
    // An idle registered file is recreated in place, with the creation flags replacing all its
    // stored ones.
    if (f->OpenCount() > 0) return kAccessDenied;
    f->Flags() = create_flags;
    std::int64_t handle = f->CreateFile();
    if (handle < 0) return handle;
    *file = f;
    return handle;
  }
  std::unique_ptr<TBaseFile> created = NewFile(in_memory, std::string(Trim(name)), create_flags);
  std::int64_t handle = created->CreateFile();
  if (handle < 0) return handle;
  *file = created.get();
  r.files.insert(r.files.begin() + std::ptrdiff_t(at), std::move(created));
  return handle;
}

std::int64_t TFileRegistry::CloseSharedFile(TBaseFile* file, bool in_memory, std::int32_t handle) {
  TRegistry& r = Select(in_memory);
  std::unique_lock lock(r.lock);
  // Searched linearly by object pointer, the only thing the caller holds.
  auto it = std::find_if(r.files.begin(), r.files.end(), [&](auto& f) { return f.get() == file; });
  if (it == r.files.end() || (*it)->OpenCount() == 0) return kNotFound;
  std::int64_t rc = (*it)->Close(handle);
  if (rc < 0) return rc;
  // At the last close a temporary file is deleted and unregistered even if the delete fails; a
  // disk file is unregistered and its object destroyed, while a memory file stays registered so
  // later opens find it.
  if ((*it)->OpenCount() == 0) {
    if ((*it)->Flags().Temporary) {
      rc = (*it)->Delete();
      r.files.erase(it);
    } else if (!in_memory) {
      r.files.erase(it);
    }
  }
  // Any non-negative result is reported as 0.
  return rc < 0 ? rc : 0;
}

std::int64_t TFileRegistry::RenameSharedFile(const std::string& old_name, bool in_memory,
                                             const std::string& new_name) {
  TRegistry& r = Select(in_memory);
  std::unique_lock lock(r.lock);
  bool found_new, found_old;
  Find(r, Key(r, new_name), found_new);
  // Only the registry is consulted for the new name.
  if (found_new) return kAccessDenied;
  std::size_t at = Find(r, Key(r, old_name), found_old);
  if (found_old) {
    if (r.files[at]->OpenCount() > 0) return kAccessDenied;
    std::int64_t rc = r.files[at]->Rename(std::string(Trim(new_name)));
    if (rc < 0) return rc;
    std::unique_ptr<TBaseFile> moved = std::move(r.files[at]);
    r.files.erase(r.files.begin() + std::ptrdiff_t(at));
    // Taken out and reinserted because its key changed and the vector must stay sorted.
    Insert(r, std::move(moved));
    return 0;
  }
  if (in_memory) return kNotFound;
  // An unregistered disk file is renamed through a throwaway object that never joins the registry.
  return NewFile(false, std::string(Trim(old_name)), TFileFlags{})->Rename(std::string(Trim(new_name)));
}

std::int64_t TFileRegistry::DeleteSharedFile(const std::string& name, bool in_memory) {
  TRegistry& r = Select(in_memory);
  std::unique_lock lock(r.lock);
  bool found;
  std::size_t at = Find(r, Key(r, name), found);
  if (found) {
    if (r.files[at]->OpenCount() > 0) return kAccessDenied;
    std::int64_t rc = r.files[at]->Delete();
    // The entry is removed even when the delete failed; the failure code is still returned.
    r.files.erase(r.files.begin() + std::ptrdiff_t(at));
    return rc < 0 ? rc : 0;
  }
  if (in_memory) return kNotFound;
  return NewFile(false, std::string(Trim(name)), TFileFlags{})->Delete();
}

bool TFileRegistry::SharedFileExists(const std::string& name, bool in_memory) {
  // Disk existence is asked of the file system, not the registry, so no lock is taken.
  if (!in_memory) return platform::IsRegularFile(std::string(Trim(name)));
  std::shared_lock lock(memory_.lock);
  bool found;
  Find(memory_, Key(memory_, name), found);
  return found;
}

std::vector<std::string> TFileRegistry::MemoryFileNames() {
  std::shared_lock lock(memory_.lock);
  std::vector<std::string> names;
  for (auto& f : memory_.files) names.push_back(f->FileName());
  return names;
}

std::size_t TFileRegistry::RegisteredCount(bool in_memory) {
  TRegistry& r = Select(in_memory);
  std::shared_lock lock(r.lock);
  return r.files.size();
}

void TFileRegistry::CloseAll() {
  for (TRegistry* r : {&disk_, &memory_}) {
    std::unique_lock lock(r->lock);
    // Each registry's objects are destroyed under its own lock in turn.
    r->files.clear();  // a physical file's descriptor closes with its object
  }
}

TFileRegistry& FileRegistry() {
  // Never destroyed: the engine object may deactivate (and so close the
  // files) during static destruction, after a function-local registry would
  // be gone. The process's descriptors close with it.
  static TFileRegistry* registry = [] {
    auto* r = new TFileRegistry;
    // Registers CloseAll with the engine, so the engine's deactivation closes the files while this
    // object still exists.
    Engine().AddLifecycleStep(nullptr, [r] { r->CloseAll(); });
    return r;
  }();
  return *registry;
}

}  // namespace gavrix
