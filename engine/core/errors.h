// Engine error codes and the exception classes of the engine and the dataset
// layer.
//
// Codes follow a category scheme: high byte = category, low byte = code
// within it (9729 = 0x2601, a key violation). Each code has a symbolic
// GAVRIX_ name (some have none) and a message text whose '%s'/'%u'
// placeholders are filled from TErrorInfo in a fixed order per code.
//
// EGavrixEngineError's message is "Gavrix Engine Error # <code> <text>" with
// the text cut to 254 characters before the prefix is applied.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gavrix {

// Base of every error raised by the dataset layer; the engine's own errors
// derive from it so that callers can catch database failures in one place.
class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Everything known about one failure. All values but the code are optional.
struct TErrorInfo {
  std::uint16_t ErrorCode = 0;
  std::uint32_t OSErrorCode = 0;
  std::int32_t SocketErrorCode = 0;
  std::string ErrorServerName;
  std::string ErrorUserName;
  std::string ErrorDatabaseName;
  std::string ErrorTableName;
  std::string ErrorFieldName;
  std::string ErrorIndexName;
  std::string ErrorMessage;
  std::string ErrorProcedureName;
  std::string ErrorEventName;
  std::int32_t ErrorLine = 0;
  std::int32_t ErrorColumn = 0;
  std::uint32_t SessionID = 0;  // only code 10243 uses it; not kept by the exception
};

class EGavrixEngineError : public EDatabaseError {
 public:
  explicit EGavrixEngineError(const TErrorInfo& info);

  std::uint16_t ErrorCode() const noexcept { return info_.ErrorCode; }
  const TErrorInfo& Info() const noexcept { return info_; }

 private:
  TErrorInfo info_;
};

// A record write that failed, as its error handler sees it (a cursor's
// error hook, or a server asking its client): the kind of write, and the
// handler's answer: give the error to the caller, end silently, or try
// the write again. The values travel on the wire as they are.
enum class TErrorAction : std::uint8_t { eaFail = 0, eaAbort = 1, eaRetry = 2 };
enum class TErrorKind : std::uint8_t { ekInsert = 0, ekUpdate = 1, ekDelete = 3 };

// Longest message text an exception carries (before the "Gavrix Engine
// Error # n " prefix).
inline constexpr std::size_t kMaxErrorTextLength = 254;

// Symbolic name of a code, empty when it has none or is unknown.
std::string_view ErrorName(std::uint16_t code) noexcept;
// True when the code is in the engine's tables.
bool IsKnownErrorCode(std::uint16_t code) noexcept;
// The code's message text filled from info (not cut).
std::string ErrorText(std::uint16_t code, const TErrorInfo& info);
// "Gavrix Engine Error # %u %s" with the text cut to 254 characters.
std::string EngineErrorMessage(const TErrorInfo& info);

// The engine error code of any exception: its own code for an engine error,
// GAVRIX_OSUNKNOWN for everything else.
std::uint16_t ErrorCodeOf(const std::exception& e) noexcept;

// Error codes.
inline constexpr std::uint16_t GAVRIX_NONE = 0;
inline constexpr std::uint16_t GAVRIX_BOF = 8705;
inline constexpr std::uint16_t GAVRIX_EOF = 8706;
inline constexpr std::uint16_t GAVRIX_KEYORRECDELETED = 8708;
inline constexpr std::uint16_t GAVRIX_NOCURRREC = 8709;
inline constexpr std::uint16_t GAVRIX_RECNOTFOUND = 8710;
inline constexpr std::uint16_t GAVRIX_ENDOFBLOB = 8711;
inline constexpr std::uint16_t GAVRIX_HEADERCORRUPT = 8961;
inline constexpr std::uint16_t GAVRIX_FILECORRUPT = 8962;
inline constexpr std::uint16_t GAVRIX_MEMOCORRUPT = 8963;
inline constexpr std::uint16_t GAVRIX_INDEXCORRUPT = 8965;
inline constexpr std::uint16_t GAVRIX_READERR = 9217;
inline constexpr std::uint16_t GAVRIX_WRITEERR = 9218;
inline constexpr std::uint16_t GAVRIX_RECTOOBIG = 9477;
inline constexpr std::uint16_t GAVRIX_TABLEFULL = 9479;
inline constexpr std::uint16_t GAVRIX_DATABASEFULL = 9480;
inline constexpr std::uint16_t GAVRIX_INTERNALLIMIT = 9482;
inline constexpr std::uint16_t GAVRIX_INDEXLIMIT = 9487;
inline constexpr std::uint16_t GAVRIX_FLDLIMIT = 9492;
inline constexpr std::uint16_t GAVRIX_OPENBLOBLIMIT = 9494;
inline constexpr std::uint16_t GAVRIX_BLOBLIMIT = 9498;
inline constexpr std::uint16_t GAVRIX_KEYVIOL = 9729;
inline constexpr std::uint16_t GAVRIX_MINVALERR = 9730;
inline constexpr std::uint16_t GAVRIX_MAXVALERR = 9731;
inline constexpr std::uint16_t GAVRIX_REQDERR = 9732;
inline constexpr std::uint16_t GAVRIX_OUTOFRANGE = 9985;
inline constexpr std::uint16_t GAVRIX_PRIMARYKEYREDEFINE = 9993;
inline constexpr std::uint16_t GAVRIX_INVALIDBLOBOFFSET = 9998;
inline constexpr std::uint16_t GAVRIX_INVALIDFLDTYPE = 10000;
inline constexpr std::uint16_t GAVRIX_INVALIDVCHKSTRUCT = 10006;
inline constexpr std::uint16_t GAVRIX_INDEXNAMEREQUIRED = 10010;
inline constexpr std::uint16_t GAVRIX_INVALIDPASSWORD = 10015;
inline constexpr std::uint16_t GAVRIX_INVALIDINDEXNAME = 10022;
inline constexpr std::uint16_t GAVRIX_INVALIDIDXDESC = 10023;
inline constexpr std::uint16_t GAVRIX_INVALIDKEY = 10026;
inline constexpr std::uint16_t GAVRIX_INDEXEXISTS = 10027;
inline constexpr std::uint16_t GAVRIX_INVALIDBLOBLEN = 10029;
inline constexpr std::uint16_t GAVRIX_INVALIDBLOBHANDLE = 10030;
inline constexpr std::uint16_t GAVRIX_TABLEOPEN = 10031;
inline constexpr std::uint16_t GAVRIX_INVALIDFIELDNAME = 10038;
inline constexpr std::uint16_t GAVRIX_NOSUCHFILTER = 10050;
inline constexpr std::uint16_t GAVRIX_INVALIDFILTER = 10051;
inline constexpr std::uint16_t GAVRIX_LOCKREADLOCK = 10221;
inline constexpr std::uint16_t GAVRIX_LOCKREADUNLOCK = 10222;
inline constexpr std::uint16_t GAVRIX_LOCKWRITELOCK = 10223;
inline constexpr std::uint16_t GAVRIX_LOCKWRITEUNLOCK = 10224;
inline constexpr std::uint16_t GAVRIX_READLOCK = 10225;
inline constexpr std::uint16_t GAVRIX_READUNLOCK = 10226;
inline constexpr std::uint16_t GAVRIX_WRITELOCK = 10227;
inline constexpr std::uint16_t GAVRIX_WRITEUNLOCK = 10228;
inline constexpr std::uint16_t GAVRIX_TRANSLOCK = 10229;
inline constexpr std::uint16_t GAVRIX_TRANSUNLOCK = 10230;
inline constexpr std::uint16_t GAVRIX_LOCKED = 10241;
inline constexpr std::uint16_t GAVRIX_UNLOCKFAILED = 10242;
inline constexpr std::uint16_t kSessionLockError = 10243;  // has no symbolic name
inline constexpr std::uint16_t GAVRIX_NEEDEXCLACCESS = 10253;
inline constexpr std::uint16_t GAVRIX_RECLOCKFAILED = 10258;
inline constexpr std::uint16_t GAVRIX_NOTSUFFTABLERIGHTS = 10498;
inline constexpr std::uint16_t GAVRIX_NOTABLOB = 10753;
inline constexpr std::uint16_t GAVRIX_OSENOENT = 11010;
inline constexpr std::uint16_t GAVRIX_OSEMFILE = 11012;
inline constexpr std::uint16_t GAVRIX_OSEACCES = 11013;
inline constexpr std::uint16_t GAVRIX_OSEBADF = 11014;
inline constexpr std::uint16_t GAVRIX_OSENOMEM = 11016;
inline constexpr std::uint16_t GAVRIX_OSENODEV = 11023;
inline constexpr std::uint16_t GAVRIX_OSENOTSAM = 11025;
inline constexpr std::uint16_t GAVRIX_OSUNKNOWN = 11047;
inline constexpr std::uint16_t GAVRIX_REMOTECOMMLOST = 11276;
inline constexpr std::uint16_t GAVRIX_REMOTEENCRYPTREQ = 11277;
inline constexpr std::uint16_t GAVRIX_REMOTEUNKNOWN = 11279;
inline constexpr std::uint16_t GAVRIX_REMOTECONNECT = 11280;
inline constexpr std::uint16_t GAVRIX_REMOTENOLOGIN = 11281;
inline constexpr std::uint16_t GAVRIX_REMOTEMAXCONNECT = 11282;
inline constexpr std::uint16_t GAVRIX_REMOTEADDRESSBLOCK = 11283;
inline constexpr std::uint16_t GAVRIX_REMOTECALLBACK = 11284;
inline constexpr std::uint16_t GAVRIX_REMOTECALLBACKERR = 11285;
inline constexpr std::uint16_t GAVRIX_REMOTEVERSION = 11286;
inline constexpr std::uint16_t GAVRIX_REMOTEINVLOGIN = 11287;
inline constexpr std::uint16_t GAVRIX_REMOTENOTAUTH = 11288;
inline constexpr std::uint16_t GAVRIX_REMOTENOTADMIN = 11289;
inline constexpr std::uint16_t GAVRIX_REMOTEINVUSER = 11290;
inline constexpr std::uint16_t GAVRIX_REMOTENOUSER = 11291;
inline constexpr std::uint16_t GAVRIX_REMOTEDUPUSER = 11292;
inline constexpr std::uint16_t GAVRIX_REMOTEINVDB = 11293;
inline constexpr std::uint16_t GAVRIX_REMOTENODB = 11294;
inline constexpr std::uint16_t GAVRIX_REMOTEDUPDB = 11295;
inline constexpr std::uint16_t GAVRIX_REMOTEINVDBUSER = 11296;
inline constexpr std::uint16_t GAVRIX_REMOTENODBUSER = 11297;
inline constexpr std::uint16_t GAVRIX_REMOTEDUPDBUSER = 11298;
inline constexpr std::uint16_t GAVRIX_REMOTEINVREQUEST = 11308;
inline constexpr std::uint16_t GAVRIX_IMPORTERROR = 11309;
inline constexpr std::uint16_t GAVRIX_EXPORTERROR = 11310;
inline constexpr std::uint16_t GAVRIX_LOADSTREAMERROR = 11312;
inline constexpr std::uint16_t GAVRIX_SAVESTREAMERROR = 11313;
inline constexpr std::uint16_t GAVRIX_TRIGGERERROR = 11314;
inline constexpr std::uint16_t GAVRIX_SQLPARSE = 11949;
inline constexpr std::uint16_t GAVRIX_SQLEXEC = 11950;
inline constexpr std::uint16_t GAVRIX_OLDVERSION = 12035;
inline constexpr std::uint16_t GAVRIX_BADSIGNATURE = 12036;
inline constexpr std::uint16_t GAVRIX_SEARCHCOLREQD = 12292;
inline constexpr std::uint16_t GAVRIX_TABLEEXISTS = 13060;
inline constexpr std::uint16_t GAVRIX_COMPRESS = 15001;
inline constexpr std::uint16_t GAVRIX_UNCOMPRESS = 15002;
inline constexpr std::uint16_t GAVRIX_CANNOTLOADLDDRV = 15878;

}  // namespace gavrix
