/*
 * Maintains a bitmask of hold reasons per dataset. HoldDatabase opens the database through the
 * session on the first reason and ORs in each bit. ReleaseDatabase clears a bit and, once none
 * remain, unregisters the dataset and asks the session to close the database.
 */
#include "components/gavrix_db_data_set.h"

#include "components/gavrix_database.h"
#include "components/gavrix_session.h"
#include "components/path_names.h"
#include "engine/core/errors.h"

namespace gavrix {

TGavrixDBDataSet::~TGavrixDBDataSet() {
  Close();  // here, while AfterCursorClosed still releases the database
  // Any reason bits still set after Close are collapsed to dhOpen, so a single release drops the
  // database.
  if (holds_ != 0) {
    holds_ = dhOpen;
    ReleaseDatabase(dhOpen);
  }
}

void TGavrixDBDataSet::SetSessionName(std::string session_name) {
  if (session_name == session_name_) return;
  CheckInactive();
  session_name_ = std::move(session_name);
}

void TGavrixDBDataSet::SetDatabaseName(std::string database_name) {
  // The name is converted before comparing, so a change only of slash style is not a change.
  database_name = StoredPath(database_name);
  if (database_name == database_name_) return;
  CheckInactive();
  if (holds_ != 0) throw EDatabaseError("Cannot perform this operation on an open database");
  database_name_ = std::move(database_name);
}

TGavrixDatabase& TGavrixDBDataSet::HoldDatabase(TDatabaseHoldReason reason) {
  // Only the first hold opens the database; if OpenDatabase throws, holds_ stays 0 and nothing is
  // registered.
  if (holds_ == 0) {
    TGavrixSession& session = SessionByName(session_name_);
    TGavrixDatabase& db = session.OpenDatabase(database_name_);
    db.RegisterDataSet(*this);
    database_ = &db;
  }
  holds_ |= reason;
  return *database_;
}

void TGavrixDBDataSet::ReleaseDatabase(TDatabaseHoldReason reason) noexcept {
  // Releasing a reason that is not held does nothing, so AfterCursorClosed and the destructor can
  // both release dhOpen.
  if (!(holds_ & reason)) return;
  holds_ &= std::uint8_t(~reason);
  if (holds_ != 0 || !database_) return;
  TGavrixDatabase* db = database_;
  database_ = nullptr;
  db->UnregisterDataSet(*this);
  try {
    db->Session().CloseDatabase(*db);
  } catch (...) {
    // The session is gone (renamed or freed): nothing holds the database.
  }
}

}  // namespace gavrix
