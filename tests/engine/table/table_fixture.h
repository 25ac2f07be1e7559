// A local session over a temporary directory for table tests (descriptor
// builders: tests/support/field_descriptors.h).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/files/file_registry.h"
#include "engine/table/data_cursor.h"
#include "engine/table/local_session.h"
#include "tests/support/field_descriptors.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace gavrix::test {

// A local session of its own (on the engine's files, or on `files`),
// freed on every way out: the checks after a faulted run see only what
// reached the disk.
class TOwnSession {
 public:
  TOwnSession() : session_(AsLocalSession(Engine().CreateSession())) {}
  explicit TOwnSession(TFileRegistry& files) : TOwnSession() { session_.UseFileRegistry(files); }
  ~TOwnSession() { Engine().FreeSession(session_); }
  TOwnSession(const TOwnSession&) = delete;
  TOwnSession& operator=(const TOwnSession&) = delete;
  TLocalSession& operator*() const noexcept { return session_; }
  TLocalSession* operator->() const noexcept { return &session_; }

 private:
  TLocalSession& session_;
};

class TTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallLocalSessions();
    session_ = &AsLocalSession(Engine().CreateSession());
    directory_ = &session_->OpenDirectory(dir_.Path().string());
  }
  void TearDown() override { Engine().FreeSession(*session_); }

  std::unique_ptr<TDataCursor> Cursor(std::string_view table, bool exclusive = false, bool read_only = false) {
    return std::make_unique<TDataCursor>(*directory_, std::string(table), exclusive, read_only);
  }
  void Create(std::string_view table, TTableDefinition def) {
    auto c = Cursor(table, true);
    c->CreateTable(std::move(def));
  }
  std::unique_ptr<TDataCursor> Open(std::string_view table, bool exclusive = false) {
    auto c = Cursor(table, exclusive);
    c->OpenTable();
    return c;
  }

  TTempDir dir_;
  TLocalSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

}  // namespace gavrix::test
