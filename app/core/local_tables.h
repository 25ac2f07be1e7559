// A local engine session over one directory, for the commands and checks
// that read Gavrix tables outside a transfer (dump, verify, structure, the
// transfer's --verify).
#pragma once

#include <memory>
#include <string>

#include "engine/table/data_cursor.h"
#include "engine/table/local_session.h"

namespace gavrix::app {

// A local engine session for one command, freed with the object.
class TLocalTables {
 public:
  TLocalTables(const std::string& directory, const std::string& password);
  ~TLocalTables();
  TLocalTables(const TLocalTables&) = delete;
  TLocalTables& operator=(const TLocalTables&) = delete;

  TDataDirectory& Directory() const noexcept { return *directory_; }
  // A shared, read-only cursor on the table, open.
  std::unique_ptr<TDataCursor> Open(const std::string& table) const;

 private:
  TLocalSession* session_;
  TDataDirectory* directory_;
};

}  // namespace gavrix::app
