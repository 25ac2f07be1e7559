/*
 * Checks how engine error messages are built: a "Gavrix Engine Error # code" prefix, then the
 * code's text with placeholders filled from TErrorInfo. Covers names for named codes, the
 * 254-character cut, and the codes assigned to foreign exceptions. RaiseError attaches a pending
 * OS error once and records the last error. RecordOSError maps errno values to engine codes.
 */
#include "engine/core/errors.h"

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"

namespace gavrix {
namespace {

// Pairs an error info with the full message it must produce.
struct MessageCase {
  TErrorInfo info;
  const char* expected;
};

TEST(ErrorMessages, FillPlaceholdersInTheirOrder) {
  // Placeholders follow the text's order, not the field order: code 9729 names the index before
  // the table. An OS code becomes the system's reason for that code; a read error without one
  // gives only the file name. Unnamed codes get the unknown-error text; code 0 gives nothing after
  // the prefix.
  const MessageCase cases[] = {
      {{.ErrorCode = 9729, .ErrorTableName = "customer", .ErrorIndexName = "ByName"},
       "Gavrix Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'customer'"},
      {{.ErrorCode = 10023, .ErrorTableName = "t", .ErrorFieldName = "7", .ErrorIndexName = "ix"},
       "Gavrix Engine Error # 10023 Invalid field number '7' specified in the index 'ix' for the table 't'"},
      {{.ErrorCode = 11047, .OSErrorCode = 28, .ErrorTableName = "orders"},
       "Gavrix Engine Error # 11047 An unknown operating system error 28 occurred with the table or backup file "
       "'orders'"},
      // A read or write failure names the file and gives the system's reason.
      {{.ErrorCode = 9218, .OSErrorCode = 28, .ErrorTableName = "bench", .ErrorMessage = "/d/bench.dat"},
       "Gavrix Engine Error # 9218 Error writing to the table or backup file 'bench' (/d/bench.dat: No space left "
       "on device)"},
      {{.ErrorCode = 9217, .ErrorTableName = "bench", .ErrorMessage = "/d/bench.idx"},
       "Gavrix Engine Error # 9217 Error reading from the table or backup file 'bench' (/d/bench.idx)"},
      {{.ErrorCode = 10051, .ErrorTableName = "t", .ErrorMessage = "bad token", .ErrorLine = 3, .ErrorColumn = 9},
       "Gavrix Engine Error # 10051 Filter error for the table 't' - bad token at line 3, column 9"},
      {{.ErrorCode = 11297, .ErrorServerName = "srv", .ErrorUserName = "bob", .ErrorDatabaseName = "db"},
       "Gavrix Engine Error # 11297 The database user 'bob' does not exist for the database 'db' on the database "
       "server at 'srv'"},
      {{.ErrorCode = 10243, .SessionID = 5}, "Gavrix Engine Error # 10243 Cannot lock the session (ID: 5)"},
      {{.ErrorCode = 11284}, "Gavrix Engine Error # 11284 An unknown error occurred"},
      {{.ErrorCode = 15001}, "Gavrix Engine Error # 15001 Error compressing data"},
      {{.ErrorCode = 11016}, "Gavrix Engine Error # 11016 There is insufficient operating system memory available "
                             "for the current operation"},
      {{.ErrorCode = 1234}, "Gavrix Engine Error # 1234 An unknown error occurred"},
      {{.ErrorCode = 0}, "Gavrix Engine Error # 0 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EngineErrorMessage(c.info), c.expected) << c.info.ErrorCode;
    // The exception's what() must equal EngineErrorMessage for the same info.
    EXPECT_EQ(EGavrixEngineError(c.info).what(), std::string(c.expected));
  }
}

TEST(ErrorMessages, NamesOnlyForNamedCodes) {
  // Only codes with names return one: 10243 has a message but no name, and 11303 is a known code
  // whose name is still empty.
  EXPECT_EQ(ErrorName(9729), "GAVRIX_KEYVIOL");
  EXPECT_EQ(ErrorName(15878), "GAVRIX_CANNOTLOADLDDRV");
  EXPECT_EQ(ErrorName(11288), "GAVRIX_REMOTENOTAUTH");
  EXPECT_EQ(ErrorName(10243), "");
  EXPECT_EQ(ErrorName(11303), "");
  EXPECT_EQ(ErrorName(4242), "");
  EXPECT_TRUE(IsKnownErrorCode(11303));
  EXPECT_FALSE(IsKnownErrorCode(4242));
}

TEST(ErrorMessages, TextIsCutTo254CharactersBeforeThePrefix) {
  std::string long_name(400, 'x');
  TErrorInfo info{.ErrorCode = GAVRIX_TABLEOPEN, .ErrorTableName = long_name};
  // The text without prefix is cut to 254 characters and only then prefixed, so the whole message
  // is longer than 254.
  std::string full = ErrorText(GAVRIX_TABLEOPEN, info);
  ASSERT_GT(full.size(), 254u);
  std::string msg = EGavrixEngineError(info).what();
  EXPECT_EQ(msg, "Gavrix Engine Error # 10031 " + full.substr(0, 254));
}

TEST(ErrorMessages, ErrorCodeOfForeignExceptionsIs11047) {
  // Engine errors keep their code; any other exception, including EDatabaseError, maps to
  // GAVRIX_OSUNKNOWN (11047).
  EXPECT_EQ(ErrorCodeOf(EGavrixEngineError({.ErrorCode = 9729})), 9729);
  EXPECT_EQ(ErrorCodeOf(std::runtime_error("x")), GAVRIX_OSUNKNOWN);
  EXPECT_EQ(ErrorCodeOf(EDatabaseError("dataset")), GAVRIX_OSUNKNOWN);
}

TEST(RaiseError, CarriesPendingOSErrorOnceAndRecordsTheError) {
  TDataEngine& engine = Engine();
  // Recording ENOSPC returns GAVRIX_OSUNKNOWN and leaves the errno pending for the next raise.
  EXPECT_EQ(engine.RecordOSError(ENOSPC), GAVRIX_OSUNKNOWN);
  try {
    // The raise copies the pending errno into OSErrorCode, clears it and stores the info as the
    // last error.
    engine.RaiseError({.ErrorCode = GAVRIX_OSUNKNOWN, .ErrorTableName = "orders"});
    FAIL();
  } catch (const EGavrixEngineError& e) {
    EXPECT_EQ(e.Info().OSErrorCode, std::uint32_t(ENOSPC));
    EXPECT_STREQ(e.what(),
                 "Gavrix Engine Error # 11047 An unknown operating system error 28 occurred with the table or "
                 "backup file 'orders'");
  }
  EXPECT_EQ(engine.LastError().ErrorTableName, "orders");
  EXPECT_EQ(engine.PendingOSError(), 0u);  // taken by the raise
  try {
    // The pending errno was consumed above, so this raise carries OSErrorCode 0.
    engine.RaiseError({.ErrorCode = GAVRIX_READERR, .ErrorTableName = "t"});
  } catch (const EGavrixEngineError& e) {
    EXPECT_EQ(e.Info().OSErrorCode, 0u);
  }
  // The derived classes are catchable as the dataset layer's error.
  EXPECT_THROW(engine.RaiseError(GAVRIX_EOF), EDatabaseError);
}

TEST(RaiseError, MapsErrnoKinds) {
  // Each errno maps to an engine code, several to the same one; EIO falls to GAVRIX_OSUNKNOWN
  // (11047).
  const std::pair<int, std::uint16_t> cases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012}, {EACCES, 11013},
      {EPERM, 11013},  {EEXIST, 11013},  {EBUSY, 11013},  {EROFS, 11013},  {EBADF, 11014},
      {ENOMEM, 11016}, {ENODEV, 11023},  {ENXIO, 11023},  {EXDEV, 11025},  {EIO, 11047},
  };
  for (auto [err, code] : cases) EXPECT_EQ(Engine().RecordOSError(err), code) << err;
}

}  // namespace
}  // namespace gavrix
