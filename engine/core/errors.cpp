/*
 * Maps engine error codes to symbolic names and message texts, and builds the text that engine
 * exceptions carry. A constexpr table, checked at compile time to be strictly ascending by code,
 * is bisected by Find, and ErrorName, IsKnownErrorCode and ErrorText all start there. ErrorText
 * fills each entry's placeholders in order from a TErrorInfo and adds detail for read, write and
 * key-violation failures. EngineErrorMessage cuts that text and adds the numbered prefix; the
 * EGavrixEngineError constructor uses it before storing its own copy of the info, and ErrorCodeOf
 * reads the code back from any caught exception.
 */
#include "engine/core/errors.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "platform/os_error.h"

namespace gavrix {

// Each OS-category engine code must equal the platform layer's matching constant, so a code from
// either side passes to the other unchanged; a mismatch stops the build.
static_assert(GAVRIX_OSENOENT == platform::kOsCodeNotFound);
static_assert(GAVRIX_OSEMFILE == platform::kOsCodeTooManyFiles);
static_assert(GAVRIX_OSEACCES == platform::kOsCodeAccessDenied);
static_assert(GAVRIX_OSEBADF == platform::kOsCodeBadHandle);
static_assert(GAVRIX_OSENOMEM == platform::kOsCodeNoMemory);
static_assert(GAVRIX_OSENODEV == platform::kOsCodeNoDevice);
static_assert(GAVRIX_OSENOTSAM == platform::kOsCodeNotSameDevice);
static_assert(GAVRIX_OSUNKNOWN == platform::kOsCodeUnknown);

namespace {

// The value that fills one placeholder of a message.
enum class Arg : std::uint8_t {
  // Each value selects one TErrorInfo member in ArgText: the first nine give strings, and the last
  // four give numbers printed in decimal.
  Table, Db, Server, User, Field, Index, Message, Procedure, Event,
  Line, Column, OSError, SessionID
};

// One table row holds the code, its symbolic name (empty for codes without one), the text with
// '%s'/'%u' placeholders, and the values that fill them, in order.
struct ErrorEntry {
  // Key of the bisection in Find.
  std::uint16_t code;
  std::string_view name;
  std::string_view text;
  // Only the first arg_count slots are read; the rest stay zero (Table) and are never used.
  std::array<Arg, 4> args;
  std::uint8_t arg_count;
};

// Builds a row from a short list of args. Because kErrors is constexpr, a list longer than four
// writes past args during constant evaluation and fails to compile.
constexpr ErrorEntry E(std::uint16_t code, std::string_view name, std::string_view text,
                       std::initializer_list<Arg> args = {}) {
  ErrorEntry e{code, name, text, {}, 0};
  // arg_count ends as the number of args given, from 0 to 4.
  for (Arg a : args) e.args[e.arg_count++] = a;
  return e;
}

using enum Arg;

// Sorted by code (checked below) so that lookups can bisect.
constexpr ErrorEntry kErrors[] = {
    E(0, "GAVRIX_NONE", ""),
    E(8705, "GAVRIX_BOF", "Beginning of table '%s' unexpectedly encountered", {Table}),
    E(8706, "GAVRIX_EOF", "End of table '%s' unexpectedly encountered", {Table}),
    E(8708, "GAVRIX_KEYORRECDELETED",
      "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {Table}),
    E(8709, "GAVRIX_NOCURRREC", "No current record in the table '%s'", {Table}),
    E(8710, "GAVRIX_RECNOTFOUND", "Record not found in the table '%s'", {Table}),
    E(8711, "GAVRIX_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", {Table}),
    E(8961, "GAVRIX_HEADERCORRUPT", "Header information corrupt in the table '%s'", {Table}),
    E(8962, "GAVRIX_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {Table}),
    E(8963, "GAVRIX_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {Table}),
    E(8965, "GAVRIX_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {Table}),
    E(9217, "GAVRIX_READERR", "Error reading from the table or backup file '%s'", {Table}),
    E(9218, "GAVRIX_WRITEERR", "Error writing to the table or backup file '%s'", {Table}),
    E(9477, "GAVRIX_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {Table}),
    E(9479, "GAVRIX_TABLEFULL", "The table '%s' is full and cannot contain any more data", {Table}),
    E(9480, "GAVRIX_DATABASEFULL", "The database '%s' is full and cannot contain any more tables", {Db}),
    E(9482, "GAVRIX_INTERNALLIMIT", "Too many filters defined for the table '%s'", {Table}),
    E(9487, "GAVRIX_INDEXLIMIT",
      "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an "
      "index exceeded in the table '%s'", {Table}),
    E(9492, "GAVRIX_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table '%s'", {Table}),
    E(9494, "GAVRIX_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {Table}),
    E(9498, "GAVRIX_BLOBLIMIT",
      "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {Table}),
    E(9729, "GAVRIX_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {Index, Table}),
    E(9730, "GAVRIX_MINVALERR",
      "The value for the field '%s' in the table '%s' is below the minimum allowable value", {Field, Table}),
    E(9731, "GAVRIX_MAXVALERR",
      "The value for the field '%s' in the table '%s' is above the maximum allowable value", {Field, Table}),
    E(9732, "GAVRIX_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {Field, Table}),
    E(9985, "GAVRIX_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {Field, Table}),
    E(9993, "GAVRIX_PRIMARYKEYREDEFINE",
      "A primary index is already defined for the table '%s' and cannot be added again", {Table}),
    E(9998, "GAVRIX_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified", {Table}),
    E(10000, "GAVRIX_INVALIDFLDTYPE",
      "Invalid field definition specified for the field '%s' in the table '%s'", {Field, Table}),
    E(10006, "GAVRIX_INVALIDVCHKSTRUCT",
      "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'",
      {Field, Table}),
    E(10010, "GAVRIX_INDEXNAMEREQUIRED",
      "The secondary index name is missing or not specified for the table '%s'", {Table}),
    E(10015, "GAVRIX_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {Table}),
    E(10022, "GAVRIX_INVALIDINDEXNAME",
      "Invalid secondary index name '%s' specified for the table '%s'", {Index, Table}),
    E(10023, "GAVRIX_INVALIDIDXDESC",
      "Invalid field number '%s' specified in the index '%s' for the table '%s'", {Field, Index, Table}),
    E(10026, "GAVRIX_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {Index, Table}),
    E(10027, "GAVRIX_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {Index, Table}),
    E(10029, "GAVRIX_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {Table}),
    E(10030, "GAVRIX_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified", {Table}),
    E(10031, "GAVRIX_TABLEOPEN", "The table '%s' is already in use", {Table}),
    E(10038, "GAVRIX_INVALIDFIELDNAME",
      "Invalid or duplicate field name '%s' specified for the table '%s'", {Field, Table}),
    E(10050, "GAVRIX_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {Table}),
    E(10051, "GAVRIX_INVALIDFILTER", "Filter error for the table '%s' - %s at line %u, column %u",
      {Table, Message, Line, Column}),
    E(10221, "GAVRIX_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'", {Db}),
    E(10222, "GAVRIX_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'", {Db}),
    E(10223, "GAVRIX_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'", {Db}),
    E(10224, "GAVRIX_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '%s'", {Db}),
    E(10225, "GAVRIX_READLOCK", "Cannot read lock the table '%s'", {Table}),
    E(10226, "GAVRIX_READUNLOCK", "Cannot read unlock the table '%s'", {Table}),
    E(10227, "GAVRIX_WRITELOCK", "Cannot write lock the table '%s'", {Table}),
    E(10228, "GAVRIX_WRITEUNLOCK", "Cannot write unlock the table '%s'", {Table}),
    E(10229, "GAVRIX_TRANSLOCK", "Transaction cannot lock the database '%s'", {Db}),
    E(10230, "GAVRIX_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {Db}),
    E(10241, "GAVRIX_LOCKED", "Cannot lock the table '%s'", {Table}),
    E(10242, "GAVRIX_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", {Table}),
    E(10243, "", "Cannot lock the session (ID: %u)", {SessionID}),
    E(10253, "GAVRIX_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {Table}),
    E(10258, "GAVRIX_RECLOCKFAILED", "Cannot lock record in the table '%s'", {Table}),
    E(10498, "GAVRIX_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", {Table}),
    E(10753, "GAVRIX_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'", {Field, Table}),
    E(11010, "GAVRIX_OSENOENT", "Table or backup file '%s' does not exist", {Table}),
    E(11012, "GAVRIX_OSEMFILE",
      "Too many operating system files open while attempting to open the table '%s'", {Table}),
    E(11013, "GAVRIX_OSEACCES", "Access denied to table or backup file '%s'", {Table}),
    E(11014, "GAVRIX_OSEBADF", "Invalid operating system file handle for the table '%s'", {Table}),
    E(11016, "GAVRIX_OSENOMEM",
      "There is insufficient operating system memory available for the current operation"),
    E(11023, "GAVRIX_OSENODEV", "Access denied to logical operating system device for the table '%s'", {Table}),
    E(11025, "GAVRIX_OSENOTSAM", "The table or backup file '%s' has been moved", {Table}),
    E(11047, "GAVRIX_OSUNKNOWN",
      "An unknown operating system error %u occurred with the table or backup file '%s'", {OSError, Table}),
    E(11276, "GAVRIX_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {Server}),
    E(11277, "GAVRIX_REMOTEENCRYPTREQ", "The database server at '%s' requires an encrypted connection", {Server}),
    E(11279, "GAVRIX_REMOTEUNKNOWN",
      "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the "
      "server log", {Message, Server}),
    E(11280, "GAVRIX_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {Server}),
    E(11281, "GAVRIX_REMOTENOLOGIN",
      "A connection to the database server at '%s' cannot be established, the server is not accepting new "
      "logins", {Server}),
    E(11282, "GAVRIX_REMOTEMAXCONNECT",
      "A connection to the database server at '%s' cannot be established, the maximum number of server or user "
      "connections has been reached", {Server}),
    E(11283, "GAVRIX_REMOTEADDRESSBLOCK",
      "A connection to the database server at '%s' cannot be established, the client address is blocked",
      {Server}),
    E(11284, "GAVRIX_REMOTECALLBACK", "An unknown error occurred"),
    E(11285, "GAVRIX_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'",
      {Server}),
    E(11286, "GAVRIX_REMOTEVERSION",
      "A call to the database server at '%s' failed, the client engine version does not match the server",
      {Server}),
    E(11287, "GAVRIX_REMOTEINVLOGIN",
      "A connection to the database server at '%s' cannot be established, the login information provided is "
      "invalid", {Server}),
    E(11288, "GAVRIX_REMOTENOTAUTH",
      "The user '%s' is not authorized to perform this operation with the database '%s' on the database server "
      "at '%s'", {User, Db, Server}),
    E(11289, "GAVRIX_REMOTENOTADMIN",
      "The user '%s' is not authorized to perform administration functions on the database server at '%s'",
      {User, Server}),
    E(11290, "GAVRIX_REMOTEINVUSER", "The user name is either invalid or blank"),
    E(11291, "GAVRIX_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {User, Server}),
    E(11292, "GAVRIX_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {User, Server}),
    E(11293, "GAVRIX_REMOTEINVDB", "The database name or directory is either invalid or blank"),
    E(11294, "GAVRIX_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", {Db, Server}),
    E(11295, "GAVRIX_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", {Db, Server}),
    E(11296, "GAVRIX_REMOTEINVDBUSER", "The database user name is either invalid or blank"),
    E(11297, "GAVRIX_REMOTENODBUSER",
      "The database user '%s' does not exist for the database '%s' on the database server at '%s'",
      {User, Db, Server}),
    E(11298, "GAVRIX_REMOTEDUPDBUSER",
      "The database user '%s' already exists for the database '%s' on the database server at '%s'",
      {User, Db, Server}),
    E(11299, "", "The procedure name is either invalid or blank"),
    E(11300, "", "The procedure '%s' does not exist on the database server at '%s'", {Procedure, Server}),
    E(11301, "", "The procedure '%s' already exists on the database server at '%s'", {Procedure, Server}),
    E(11302, "", "The procedure user name is either invalid or blank"),
    E(11303, "", "The procedure user '%s' does not exist for the procedure '%s' on the database server at '%s'",
      {User, Procedure, Server}),
    E(11304, "", "The procedure user '%s' already exists for the procedure '%s' on the database server at '%s'",
      {User, Procedure, Server}),
    E(11305, "", "The event name is either invalid or blank"),
    E(11306, "", "The event '%s' does not exist on the database server at '%s'", {Event, Server}),
    E(11307, "", "The event '%s' already exists on the database server at '%s'", {Event, Server}),
    E(11308, "GAVRIX_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'",
      {Server}),
    E(11309, "GAVRIX_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", {Table, Message}),
    E(11310, "GAVRIX_EXPORTERROR", "An error occurred during the export from the table '%s' - %s",
      {Table, Message}),
    E(11312, "GAVRIX_LOADSTREAMERROR",
      "An error occurred during the loading of a stream into the table '%s' - %s", {Table, Message}),
    E(11313, "GAVRIX_SAVESTREAMERROR",
      "An error occurred during the saving of the table '%s' to a stream - %s", {Table, Message}),
    E(11314, "GAVRIX_TRIGGERERROR", "An error occurred during a trigger on the table '%s' - %s", {Table, Message}),
    E(11315, "", "An error occurred during a transaction trigger on the database '%s' - %s", {Db, Message}),
    E(11949, "GAVRIX_SQLPARSE", "SQL parsing error - %s at line %u, column %u", {Message, Line, Column}),
    E(11950, "GAVRIX_SQLEXEC", "SQL execution error - %s", {Message}),
    E(12035, "GAVRIX_OLDVERSION", "The table '%s' is not the correct version", {Table}),
    E(12036, "GAVRIX_BADSIGNATURE", "The table or backup file '%s' is not valid", {Table}),
    E(12292, "GAVRIX_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'",
      {Field, Index, Table}),
    E(13060, "GAVRIX_TABLEEXISTS", "The table '%s' already exists", {Table}),
    E(15001, "GAVRIX_COMPRESS", "Error compressing data"),
    E(15002, "GAVRIX_UNCOMPRESS", "Error uncompressing data"),
    E(15878, "GAVRIX_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed",
      {Table}),
};

// Requires each code to be strictly greater than the one before it, which rules out duplicates as
// well as disorder; the bisection in Find depends on both.
constexpr bool SortedByCode() {
  for (std::size_t i = 1; i < std::size(kErrors); ++i)
    if (kErrors[i - 1].code >= kErrors[i].code) return false;
  return true;
}
static_assert(SortedByCode(), "error table must be sorted by code");

// ErrorText returns this for codes not in the table; code 11284 has the same text, so the two
// cases read alike.
constexpr std::string_view kUnknownErrorText = "An unknown error occurred";

// Bisects for the first row whose code is not below the one sought, and accepts it only on an
// exact match. For example, 9733 stops at 9985 and yields nullptr. Code 0 is found, because it has
// a row with an empty name and text.
const ErrorEntry* Find(std::uint16_t code) noexcept {
  auto it = std::lower_bound(std::begin(kErrors), std::end(kErrors), code,
                             [](const ErrorEntry& e, std::uint16_t c) { return e.code < c; });
  return (it != std::end(kErrors) && it->code == code) ? &*it : nullptr;
}

// Turns one placeholder into text from info: names are copied as they are, and numbers become
// decimal strings.
std::string ArgText(Arg a, const TErrorInfo& info) {
  switch (a) {
    // Names may be empty; the quotes around '%s' in the text then stay with nothing between them,
    // as in "table ''".
    case Table: return info.ErrorTableName;
    case Db: return info.ErrorDatabaseName;
    case Server: return info.ErrorServerName;
    case User: return info.ErrorUserName;
    case Field: return info.ErrorFieldName;
    case Index: return info.ErrorIndexName;
    case Message: return info.ErrorMessage;
    case Procedure: return info.ErrorProcedureName;
    case Event: return info.ErrorEventName;
    // Line and column are signed but printed unsigned to match '%u', so -1 shows as 4294967295.
    case Line: return std::to_string(static_cast<std::uint32_t>(info.ErrorLine));
    case Column: return std::to_string(static_cast<std::uint32_t>(info.ErrorColumn));
    // OSError and SessionID are already unsigned and print as they are.
    case OSError: return std::to_string(info.OSErrorCode);
    case SessionID: return std::to_string(info.SessionID);
  }
  // Reached only for a value outside the enumerators; the placeholder is then filled with nothing.
  return {};
}

}  // namespace

// Returns empty both for unknown codes and for rows whose name is empty, such as 10243;
// IsKnownErrorCode tells the two apart.
std::string_view ErrorName(std::uint16_t code) noexcept {
  const ErrorEntry* e = Find(code);
  return e ? e->name : std::string_view{};
}

// Returns true for code 0 as well, since it has a row.
bool IsKnownErrorCode(std::uint16_t code) noexcept { return Find(code) != nullptr; }

std::string ErrorText(std::uint16_t code, const TErrorInfo& info) {
  const ErrorEntry* e = Find(code);
  // Code 0 never reaches this return, because it is in the table; it yields an empty text instead.
  if (!e) return std::string(kUnknownErrorText);
  // Each "%s" or "%u" takes the next placeholder value in the entry's order.
  std::string out;
  // Leaves room for the filled-in values so that short messages do not reallocate; this is only a
  // capacity hint.
  out.reserve(e->text.size() + 64);
  // Index of the next unused arg; it only moves forward, which ties the nth placeholder to the nth
  // arg.
  std::size_t next = 0;
  for (std::size_t i = 0; i < e->text.size(); ++i) {
    char c = e->text[i];
    // The bound check keeps a lone '%' at the very end from reading past the text; such a '%' is
    // copied as is.
    if (c == '%' && i + 1 < e->text.size() && (e->text[i + 1] == 's' || e->text[i + 1] == 'u')) {
      // A placeholder with no arg left would produce nothing, and args beyond the last placeholder
      // are never used.
      if (next < e->arg_count) out += ArgText(e->args[next++], info);
      // Skips the 's' or 'u' so that it is not copied.
      ++i;
    } else {
      out += c;
    }
  }
  // A failed read or write says where and why: the file (the message
  // field) and the system's reason for the failure (its OS code).
  if (code == GAVRIX_READERR || code == GAVRIX_WRITEERR) {
    // Neither code's text has a placeholder for the message field, so the message appears only in
    // this trailing detail.
    std::string detail = info.ErrorMessage;
    // Joins the message and the OS text with ': ' only when both exist; with no message, just the
    // OS text appears. For example, message 't.dat' with a nonzero code appends " (t.dat: <OS
    // text>)".
    if (info.OSErrorCode != 0) detail += (detail.empty() ? "" : ": ") + platform::ErrnoText(int(info.OSErrorCode));
    // With neither a message nor an OS code, nothing is appended.
    if (!detail.empty()) out += " (" + detail + ")";
  }
  // A duplicate key found after the record was handed over (a block of
  // records sent together) names that record: its place and its key.
  if (code == GAVRIX_KEYVIOL && !info.ErrorMessage.empty()) out += " (" + info.ErrorMessage + ")";
  return out;
}

// The cut counts std::string size, that is bytes, and happens before the prefix is added, so the
// whole result can exceed 254 by the prefix length. For example, 9729 with index 'ByName' and
// table 'people' gives "Gavrix Engine Error # 9729 Duplicate key found in the index 'ByName' of
// the table 'people'".
std::string EngineErrorMessage(const TErrorInfo& info) {
  std::string text = ErrorText(info.ErrorCode, info);
  if (text.size() > kMaxErrorTextLength) text.resize(kMaxErrorTextLength);
  return "Gavrix Engine Error # " + std::to_string(info.ErrorCode) + " " + text;
}

// The base message is built from the caller's info before info_ is copied, so a session ID still
// reaches the text of 10243.
EGavrixEngineError::EGavrixEngineError(const TErrorInfo& info)
    : EDatabaseError(EngineErrorMessage(info)), info_(info) {
  // Zeroed after the message is built, so Info() never reports a session ID, even when the text
  // shows one.
  info_.SessionID = 0;
}

// Classes derived from EGavrixEngineError report their own code. dynamic_cast gives nullptr for
// every other type, including a plain EDatabaseError, and all of those report GAVRIX_OSUNKNOWN.
std::uint16_t ErrorCodeOf(const std::exception& e) noexcept {
  if (auto* g = dynamic_cast<const EGavrixEngineError*>(&e)) return g->ErrorCode();
  return GAVRIX_OSUNKNOWN;
}

}  // namespace gavrix
