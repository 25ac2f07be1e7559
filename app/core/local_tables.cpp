/*
 * Creates one local engine session, adds the password when one is given, and opens one directory
 * through it; Open returns open cursors on that directory's tables, and the destructor frees the
 * session.
 */
#include "app/core/local_tables.h"

#include "engine/core/data_engine.h"

namespace gavrix::app {

TLocalTables::TLocalTables(const std::string& directory, const std::string& password) {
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
