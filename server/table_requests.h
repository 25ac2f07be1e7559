// TTableRequests: the database, table, cursor, record and BLOB requests of
// one server session, run on the session's engine session.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/table/local_session.h"
#include "remote/wire_message.h"

namespace gavrix::server {

struct TTableRequestContext {
  TLocalSession* engine;  // the client's engine session (its passwords, its directories)
  // Database name as the client sends it -> directory; raises the engine
  // error for an unknown name.
  std::function<std::string(std::string_view name)> database_directory;
  std::int64_t client_version = 44400;
};

// One per server session; owns its directory and cursor handles.
class TTableRequests {
 public:
  explicit TTableRequests(TTableRequestContext context);
  ~TTableRequests();  // closes every cursor and directory
  TTableRequests(const TTableRequests&) = delete;
  TTableRequests& operator=(const TTableRequests&) = delete;

  static bool Serves(std::uint16_t code) noexcept;
  // Reads the request's items, runs it on the engine, writes the reply items
  // into `reply` (already begun with code 0 by the caller). Engine errors
  // propagate as EGavrixEngineError with table names relative to the
  // database directory.
  void Handle(std::uint16_t code, remote::TWireMessage& request, remote::TWireMessage& reply);
  void CloseAll() noexcept;

 private:
  TTableRequestContext context_;
};

}  // namespace gavrix::server
