// TGavrixDBDataSet: a cursor-backed dataset that belongs to a database of a
// session (SessionName, DatabaseName) and holds that database while it
// works.
//
// Holding: every table-level operation brackets its work between
// HoldDatabase(reason) and ReleaseDatabase(reason) (THold does both). The
// first hold finds the session by SessionName, asks it for the database
// named DatabaseName (the session activates itself and opens or reuses a
// database component, making a temporary one when none has that name) and
// registers the dataset with it; the last release unregisters the dataset
// and lets the session close the database. The reasons are bits, so an
// existence test while the dataset is open keeps the database held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "components/gavrix_data_set.h"

namespace gavrix {

class TGavrixDatabase;

enum TDatabaseHoldReason : std::uint8_t {
  dhOpen = 1,       // the dataset is open
  dhStructure = 2,  // structure work
  dhExists = 4,     // existence test
  dhCreate = 8,     // table creation
  dhDelete = 16,    // table deletion
};

class TGavrixDBDataSet : public TGavrixDataSet {
 public:
  using TGavrixDataSet::TGavrixDataSet;
  ~TGavrixDBDataSet() override;

  const std::string& SessionName() const noexcept { return session_name_; }
  // Requires a closed dataset.
  void SetSessionName(std::string session_name);
  const std::string& DatabaseName() const noexcept { return database_name_; }
  // "/" is stored as "\"; requires a closed dataset and, while the database
  // is held, fails with "Cannot perform this operation on an open database".
  void SetDatabaseName(std::string database_name);

  // The held database (null when none is held).
  TGavrixDatabase* Database() const noexcept { return database_; }
  std::uint8_t HoldReasons() const noexcept { return holds_; }

 protected:
  TGavrixDatabase& HoldDatabase(TDatabaseHoldReason reason);
  void ReleaseDatabase(TDatabaseHoldReason reason) noexcept;

  class THold {
   public:
    THold(TGavrixDBDataSet& ds, TDatabaseHoldReason reason) : ds_(ds), reason_(reason), db_(ds.HoldDatabase(reason)) {}
    ~THold() { ds_.ReleaseDatabase(reason_); }
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;
    TGavrixDatabase& Database() const noexcept { return db_; }

   private:
    TGavrixDBDataSet& ds_;
    TDatabaseHoldReason reason_;
    TGavrixDatabase& db_;
  };

  void AfterCursorClosed() noexcept override { ReleaseDatabase(dhOpen); }

 private:
  std::string session_name_;
  std::string database_name_;
  std::uint8_t holds_ = 0;
  TGavrixDatabase* database_ = nullptr;
};

}  // namespace gavrix
