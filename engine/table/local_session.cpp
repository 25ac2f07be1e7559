/*
 * Keeps a TLocalSession's directory objects, one per path plus the in-memory database. Each is
 * created on first request and destroyed on close or with the session. The engine is set up to
 * build these sessions, and a generic session can be cast back to one.
 */
#include "engine/table/local_session.h"

#include <filesystem>

#include "engine/core/data_engine.h"
#include "engine/table/table_definition.h"

namespace gavrix {

// Popping from the back destroys the directories in the reverse order of their opening.
TLocalSession::~TLocalSession() {
  // Tables before their directories' lock files.
  while (!directories_.empty()) directories_.pop_back();
}

TDataDirectory& TLocalSession::OpenDirectory(std::string_view path) {
  // A linear search on the exact path string. Any spelling of the memory name, in any case,
  // matches an existing in-memory directory.
  for (auto& d : directories_)
    if (d->Path() == path || (d->InMemory() && SameNameNoCase(path, kMemoryDatabaseName))) return *d;
  // Held by unique_ptr, so references already handed out stay valid when the vector grows.
  directories_.push_back(std::make_unique<TDataDirectory>(*this, std::string(path)));
  return *directories_.back();
}

TDataDirectory& TLocalSession::OpenPrivateDirectory() {
  if (!Settings.PrivateDirectory.empty()) return OpenDirectory(Settings.PrivateDirectory);
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  // When the system temporary path cannot be found, "/tmp" is used.
  return OpenDirectory(ec ? std::string("/tmp") : temp.string());
}

void TLocalSession::CloseDirectory(TDataDirectory& directory) {
  // This destroys the object; any reference to it is dangling afterwards.
  std::erase_if(directories_, [&](const auto& d) { return d.get() == &directory; });
}

void InstallLocalSessions() {
  Engine().SetSessionFactory([](std::uint32_t id) { return std::make_unique<TLocalSession>(id); });
}

TLocalSession& AsLocalSession(TDataSession& session) {
  auto* local = dynamic_cast<TLocalSession*>(&session);
  // Any other session kind raises GAVRIX_INVALIDFLDTYPE.
  if (!local) Engine().RaiseError(GAVRIX_INVALIDFLDTYPE);
  return *local;
}

}  // namespace gavrix
