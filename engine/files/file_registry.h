// The shared file registries of the engine: one for disk files, one for
// in-memory files.
//
// All tables, cursors and sessions of the process that use one file share
// one registered TBaseFile (and so one OS descriptor). Each registry is a
// list sorted by name and guarded by a multiple-reader/single-writer lock:
// open, create, close, rename and delete take it for writing, existence
// tests of in-memory files for reading.
//
// Names are trimmed of surrounding blanks. In-memory names compare
// case-insensitively (they are only keys); disk names compare exactly,
// because on this platform two names differing in case are two files.
//
// Life of an entry:
//   disk file:      registered while at least one handle is open.
//   in-memory file: registered from creation until deleted or until the
//                   engine is deactivated (it keeps its contents while
//                   closed); a temporary one goes with its last handle.
//
// Every operation returns a handle number or 0 on success, or a negated
// engine code (-11010 missing, -11013 access denied by another holder).
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/base_file.h"

namespace gavrix {

class TFileRegistry {
 public:
  // Makes the object for a disk file; the default makes a TPhysicalFile.
  // Tests pass a factory that makes fault-injecting files.
  using TDiskFileFactory = std::function<std::unique_ptr<TBaseFile>(const std::string& name, const TFileFlags&)>;

  TFileRegistry();
  explicit TFileRegistry(TDiskFileFactory disk_factory);
  ~TFileRegistry();
  TFileRegistry(const TFileRegistry&) = delete;
  TFileRegistry& operator=(const TFileRegistry&) = delete;

  // On success *file is the registered object and flags.OpenedReadOnly /
  // flags.ReadOnlyAttribute are filled in.
  std::int64_t OpenSharedFile(const std::string& name, bool in_memory, TFileFlags& flags, TBaseFile** file);
  std::int64_t CreateSharedFile(const std::string& name, bool in_memory, const TFileFlags& flags,
                                TBaseFile** file);
  std::int64_t CloseSharedFile(TBaseFile* file, bool in_memory, std::int32_t handle);
  std::int64_t RenameSharedFile(const std::string& old_name, bool in_memory, const std::string& new_name);
  std::int64_t DeleteSharedFile(const std::string& name, bool in_memory);
  bool SharedFileExists(const std::string& name, bool in_memory);

  // Names of the registered in-memory files (for table listings).
  std::vector<std::string> MemoryFileNames();
  std::size_t RegisteredCount(bool in_memory);

  // Closes and frees every file of both registries (engine deactivation).
  void CloseAll();

 private:
  struct TRegistry {
    std::shared_mutex lock;
    std::vector<std::unique_ptr<TBaseFile>> files;  // sorted by key
    bool case_insensitive = false;
  };
  TRegistry& Select(bool in_memory) { return in_memory ? memory_ : disk_; }
  static std::string Key(const TRegistry& r, std::string_view name);
  // Index of the entry with this key, or the insertion point with found=false.
  static std::size_t Find(const TRegistry& r, const std::string& key, bool& found);
  std::unique_ptr<TBaseFile> NewFile(bool in_memory, const std::string& name, const TFileFlags& flags);
  static void Insert(TRegistry& r, std::unique_ptr<TBaseFile> file);

  TDiskFileFactory disk_factory_;
  TRegistry disk_;
  TRegistry memory_;
};

// The engine's registries. The first call installs their teardown into the
// engine's deactivation (TDataEngine::AddLifecycleStep).
TFileRegistry& FileRegistry();

}  // namespace gavrix
