// TGavrixSession: a named engine session, local or remote, with its lock
// and connection settings, and the databases opened through it.
//
// Settings "at once" (PrivateDir, LockProtocol, LockRetryCount,
// LockWaitTime, ForceBufferFlush, StrictChangeDetection, RemoteCompression,
// RemoteTrace, RemoteTimeout, RemotePing, RemotePingInterval) are stored
// and, while the session is active, handed to its engine session at once.
// Settings "inactive only" (SessionType and the remote connection:
// encryption, host, address, port, service, user, password) refuse a
// change on an active session ("Cannot perform this operation on an active
// session"); setting the current value again does nothing.
// RemoteTimeout below 60 becomes 60, RemotePingInterval below 30 becomes 30,
// RemoteCompression above 9 becomes 9.
//
// Activation: the engine becomes active, OnStartup fires; an empty name is
// refused ("Session name is missing"); the default session is activated
// first; an engine session is made and receives the settings; a remote
// session's engine session comes from the installed remote connector, which
// connects and logs it in (without a connector: GAVRIX_REMOTECONNECT). When
// any step fails the session is deactivated again and the error travels on.
// Deactivation: every database of the session is closed (temporary ones
// freed), a remote engine session logs out and loses its event routes, the
// engine session is freed, OnShutdown fires.
//
// The remote layer sits beside this one: it installs its connector at
// program start (remote/remote_connector.h), so nothing here includes it.
//
// Thread-safety: the session list and each session's database list have
// their own locks; one thread uses a session at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/errors.h"
#include "engine/table/engine_cursor.h"
#include "engine/table/local_session.h"

namespace gavrix {

class TGavrixDatabase;
struct TTraceRecord;

class TGavrixSession {
 public:
  explicit TGavrixSession(std::string session_name = {});
  ~TGavrixSession();
  TGavrixSession(const TGavrixSession&) = delete;
  TGavrixSession& operator=(const TGavrixSession&) = delete;

  const std::string& SessionName() const noexcept { return name_; }
  // Unique among sessions ("Session name '%s' already exists").
  void SetSessionName(std::string_view name);
  TSessionType SessionType() const noexcept { return type_; }
  void SetSessionType(TSessionType t);
  bool Active() const noexcept { return engine_session_ != nullptr; }
  void SetActive(bool on);
  bool AutoSessionName() const noexcept { return auto_session_name_; }
  void SetAutoSessionName(bool on) noexcept { auto_session_name_ = on; }
  bool KeepConnections() const noexcept { return keep_connections_; }
  void SetKeepConnections(bool on) noexcept { keep_connections_ = on; }
  const std::string& PrivateDir() const noexcept { return private_dir_; }
  void SetPrivateDir(std::string_view dir);
  std::uint16_t ProgressSteps() const noexcept { return progress_steps_; }
  void SetProgressSteps(std::uint16_t n);

  TLockProtocol LockProtocol() const noexcept { return settings_.LockProtocol; }
  void SetLockProtocol(TLockProtocol p);
  std::uint8_t LockRetryCount() const noexcept { return std::uint8_t(settings_.LockRetryCount); }
  void SetLockRetryCount(std::uint8_t n);
  std::uint16_t LockWaitTime() const noexcept { return std::uint16_t(settings_.LockWaitTime); }
  void SetLockWaitTime(std::uint16_t ms);
  bool ForceBufferFlush() const noexcept { return settings_.ForceBufferFlush; }
  void SetForceBufferFlush(bool on);
  bool StrictChangeDetection() const noexcept { return settings_.StrictChangeDetection; }
  void SetStrictChangeDetection(bool on);

  bool RemoteEncryption() const noexcept { return remote_encryption_; }
  void SetRemoteEncryption(bool on) { SetInactiveOnly(remote_encryption_, on); }
  const std::string& RemoteEncryptionPassword() const noexcept { return remote_encryption_password_; }
  void SetRemoteEncryptionPassword(std::string_view v) { SetInactiveOnly(remote_encryption_password_, std::string(v)); }
  std::uint8_t RemoteCompression() const noexcept { return remote_compression_; }
  void SetRemoteCompression(std::uint8_t level);
  // Records per record-block request of the session's cursors (below 1:
  // 1, one record per request). 0: the remote client's default.
  std::int32_t RemoteBlockRecords() const noexcept { return remote_block_records_; }
  void SetRemoteBlockRecords(std::int32_t n);
  // On: the remote session keeps the digest (TRecordDigest) of every record
  // its cursors append, per table, for a later comparison with what the
  // server stored.
  bool RemoteSentDigests() const noexcept { return remote_sent_digests_; }
  void SetRemoteSentDigests(bool on);
  const std::string& RemoteHost() const noexcept { return remote_host_; }
  void SetRemoteHost(std::string_view v) { SetInactiveOnly(remote_host_, std::string(v)); }
  const std::string& RemoteAddress() const noexcept { return remote_address_; }
  void SetRemoteAddress(std::string_view v) { SetInactiveOnly(remote_address_, std::string(v)); }
  std::int32_t RemotePort() const noexcept { return remote_port_; }
  void SetRemotePort(std::int32_t v) { SetInactiveOnly(remote_port_, v); }
  const std::string& RemoteService() const noexcept { return remote_service_; }
  void SetRemoteService(std::string_view v) { SetInactiveOnly(remote_service_, std::string(v)); }
  const std::string& RemoteUser() const noexcept { return remote_user_; }
  void SetRemoteUser(std::string_view v) { SetInactiveOnly(remote_user_, std::string(v)); }
  const std::string& RemotePassword() const noexcept { return remote_password_; }
  void SetRemotePassword(std::string_view v) { SetInactiveOnly(remote_password_, std::string(v)); }
  bool RemoteTrace() const noexcept { return remote_trace_; }
  void SetRemoteTrace(bool on);
  std::uint16_t RemoteTimeout() const noexcept { return remote_timeout_; }
  void SetRemoteTimeout(std::uint16_t seconds);
  bool RemotePing() const noexcept { return remote_ping_; }
  void SetRemotePing(bool on);
  std::uint16_t RemotePingInterval() const noexcept { return remote_ping_interval_; }
  void SetRemotePingInterval(std::uint16_t seconds);

  // --- Events -------------------------------------------------------------------------------
  std::function<void(TGavrixSession&)> OnStartup, OnShutdown;
  // Asked for more table passwords (add them with AddPassword); set
  // continue_ to look again.
  std::function<void(TGavrixSession&, bool& continue_)> OnPassword;
  // Login of a remote session: user name and password in and out.
  std::function<void(TGavrixSession&, std::string& user, std::string& password, bool& continue_)> OnRemoteLogin;
  // No reply within RemoteTimeout: set stay_connected to wait another period.
  std::function<void(TGavrixSession&, bool& stay_connected)> OnRemoteTimeout;
  std::function<void(TGavrixSession&, std::int64_t num_bytes, int percent)> OnRemoteSendProgress,
      OnRemoteReceiveProgress;
  std::function<void(TGavrixSession&, const TTraceRecord&)> OnRemoteTrace;
  // A broken connection: clear continue_ to give up; stop_asking makes
  // every later reconnect give up without asking.
  std::function<void(TGavrixSession&, bool& continue_, bool& stop_asking)> OnRemoteReconnect;
  std::function<void(TGavrixSession&, std::string_view status, int percent, bool& abort)> OnRemoteProcedureProgress;
  // What a server reports while it runs a request of this session: the
  // progress of the running operation (step empty when it names none) and
  // its log lines.
  std::function<void(TGavrixSession&, std::string_view step, int percent)> OnRemoteProgress;
  std::function<void(TGavrixSession&, std::string_view message)> OnRemoteLog;
  // A record write (insert, update or delete) failed on the server, which
  // asks what to do; action comes in as eaFail.
  std::function<void(TGavrixSession&, const EGavrixEngineError& error, TErrorKind change,
                     TErrorAction& action)>
      OnRemoteWriteError;

  // --- Engine session and databases ---------------------------------------------------------
  TDataSession* EngineSession() const noexcept { return engine_session_; }
  // The local engine session (activates the session; a remote session has none).
  TLocalSession& LocalSession();
  void AddPassword(std::string_view password);

  // Requires an active session; the names of the session's databases.
  void GetDatabaseNames(std::vector<std::string>& names);
  // Activates the session; reuses the database component of that name or
  // makes a temporary one; connects it and raises its use count.
  TGavrixDatabase& OpenDatabase(std::string_view name);
  // Lowers the use count; at 0 a temporary database that does not keep its
  // connection is freed, any other is disconnected unless it keeps it.
  void CloseDatabase(TGavrixDatabase& database);
  // The database component of that name of this session, or null.
  TGavrixDatabase* FindDatabase(std::string_view name);

  // What the remote layer does for a remote session component. Without an
  // installed connector, activating a remote session fails.
  class TRemoteConnector {
   public:
    virtual ~TRemoteConnector() = default;
    // Makes the engine session (the engine owns it); nothing more.
    virtual TDataSession& CreateSession() = 0;
    // Hands the component's settings and event routes to the session,
    // connects and logs in.
    virtual void Open(TGavrixSession& component, TDataSession& session) = 0;
    // Passes on a setting that applies at once (compression, trace,
    // time-out, ping, the lock settings and progress steps).
    virtual void ApplySettings(TGavrixSession& component, TDataSession& session) = 0;
    // Logs out, disconnects and removes the event routes; never fails.
    virtual void Close(TDataSession& session) noexcept = 0;
    virtual void GetDatabaseNames(TDataSession& session, std::vector<std::string>& names) = 0;
    // Opens the database `name` (as registered on the server) for a
    // database component; keep_tables_open is the component's
    // KeepTablesOpen. Users of one server database share it; the last one
    // to let go closes it.
    virtual std::shared_ptr<TEngineDatabase> OpenDatabase(TDataSession& session, std::string_view name,
                                                          bool keep_tables_open) = 0;
  };
  static void SetRemoteConnector(std::shared_ptr<TRemoteConnector> connector);

  // The database `name` on this remote session's server (activates the
  // session).
  std::shared_ptr<TEngineDatabase> OpenRemoteDatabase(std::string_view name, bool keep_tables_open);

 private:
  friend class TGavrixDatabase;
  template <typename T>
  void SetInactiveOnly(T& slot, const T& value) {
    if (slot == value) return;
    CheckInactive();
    slot = value;
  }
  void CheckInactive() const;
  void Activate();
  void Deactivate() noexcept;
  void PushSettings();
  // Whether the database component belongs to this session.
  bool Owns(const TGavrixDatabase& db) const;

  std::string name_;
  TSessionType type_ = TSessionType::stLocal;
  bool auto_session_name_ = false;
  bool keep_connections_ = true;
  std::string private_dir_;
  std::uint16_t progress_steps_ = 20;
  TSessionSettings settings_;
  bool remote_encryption_ = false;
  std::string remote_encryption_password_ = "mossgranite";
  std::uint8_t remote_compression_ = 0;
  std::int32_t remote_block_records_ = 0;
  bool remote_sent_digests_ = false;
  std::string remote_host_;
  std::string remote_address_ = "127.0.0.1";
  std::int32_t remote_port_ = 12005;
  std::string remote_service_;
  std::string remote_user_, remote_password_;
  bool remote_trace_ = false;
  std::uint16_t remote_timeout_ = 300;
  bool remote_ping_ = false;
  std::uint16_t remote_ping_interval_ = 60;

  TDataSession* engine_session_ = nullptr;
  bool activating_ = false;
  std::recursive_mutex databases_lock_;
  std::vector<std::unique_ptr<TGavrixDatabase>> temporary_databases_;
};

// The session named "Default" that exists from program start.
TGavrixSession& DefaultSession();
// Empty name: the default session; else the session of that name
// (case-insensitive), null when none.
TGavrixSession* FindSession(std::string_view name);
// As FindSession, raising "Session name '%s' is not valid" when none.
TGavrixSession& SessionByName(std::string_view name);
// Deactivates every session (the engine is about to stop).
void DeactivateAllSessions() noexcept;

}  // namespace gavrix
