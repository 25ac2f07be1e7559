#include "app/core/local_tables.h"

#include <filesystem>

#include "engine/core/data_engine.h"
#include "engine/table/data_directory.h"
#include "engine/table/table_definition.h"

namespace gavrix::app {

TLocalTables::TLocalTables(const std::string& directory, const std::string& password) {
  // An empty listing of a directory that is not there would read as success.
  std::error_code ec;
  if (!SameNameNoCase(directory, kMemoryDatabaseName) && !std::filesystem::is_directory(directory, ec))
    throw EDatabaseError("The directory '" + directory + "' does not exist");
  InstallLocalSessions();
  session_ = &AsLocalSession(Engine().CreateSession());
  if (!password.empty()) session_->AddPassword(password);
  directory_ = &session_->OpenDirectory(directory);
}

TLocalTables::~TLocalTables() { Engine().FreeSession(*session_); }

std::unique_ptr<TDataCursor> TLocalTables::Open(const std::string& table) const {
  auto cursor = std::make_unique<TDataCursor>(*directory_, table, false, true);
  cursor->OpenTable();
  return cursor;
}

}  // namespace gavrix::app
