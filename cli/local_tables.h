// What the table commands share: a local session over a directory, and the
// texts of field values in the gavrix tool's CSV form.
#pragma once

#include <memory>
#include <string>

#include "engine/table/data_cursor.h"
#include "engine/table/local_session.h"

namespace gavrix::cli {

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

// The CSV text of a field of the cursor's current record: "" for NULL
// (the caller writes it unquoted), otherwise the value in the dump format.
std::string FieldText(TDataCursor& cursor, const TFieldDescriptor& field);
// RFC 4180 quoting when needed.
std::string CsvQuote(const std::string& text);

}  // namespace gavrix::cli
