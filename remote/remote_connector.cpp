/*
 * Supplies the session component's remote connector. Sessions it creates are TRemoteSession
 * objects. Open copies the component's endpoint, encryption, credentials and settings into one,
 * connects, routes the component's event handlers through the session's hooks, and then logs in
 * and sends the session parameters. ApplySettings recopies the same group of settings through
 * CopyAtOnceSettings, and Close logs out, disconnects and empties every hook.
 * InstallRemoteSessions registers a single shared connector with TGavrixSession.
 */
#include "remote/remote_connector.h"

#include <memory>

#include "components/gavrix_session.h"
#include "engine/core/data_engine.h"
#include "remote/remote_directory.h"
#include "remote/remote_session.h"

namespace gavrix::remote {
namespace {

// An unchecked downcast: valid only for sessions this connector made through CreateSession.
TRemoteSession& AsRemote(TDataSession& session) { return static_cast<TRemoteSession&>(session); }

TRemoteSessionParams ParamsOf(const TGavrixSession& c) {
  return TRemoteSessionParams{.ForceBufferFlush = c.ForceBufferFlush(),
                              .StrictChangeDetection = c.StrictChangeDetection(),
                              .LockRetryCount = c.LockRetryCount(),
                              .LockWaitTime = c.LockWaitTime(),
                              .LockProtocol = c.LockProtocol(),
                              .ProgressSteps = c.ProgressSteps()};
}

class TRemoteConnector final : public TGavrixSession::TRemoteConnector {
 public:
  TDataSession& CreateSession() override {
    // The engine supplies the new session's id; the factory only builds the remote session object
    // around it.
    return Engine().CreateSession([](std::uint32_t id) { return std::make_unique<TRemoteSession>(id); });
  }

  // The component's order: settings, Connect, the event routes, Login with
  // the login route, the session parameters, the login route removed again
  // (so the first connection of a session leaves no trace record).
  void Open(TGavrixSession& c, TDataSession& session) override {
    TRemoteSession& s = AsRemote(session);
    s.SetEndpoint(TRemoteEndpoint{.Host = c.RemoteHost(), .Address = c.RemoteAddress(), .Port = c.RemotePort(),
                                  .Service = c.RemoteService()});
    s.SetRemoteEncryption(c.RemoteEncryption());
    s.SetRemoteEncryptionPassword(c.RemoteEncryptionPassword());
    s.SetCredentials(c.RemoteUser(), c.RemotePassword());
    // The settings go in before Connect, so the connection and the login already use them.
    CopyAtOnceSettings(c, s);
    s.Connect();
    TRemoteHooks& h = s.Hooks;
    // Every hook captures the component by reference, so the hooks must be emptied, as Close does,
    // before the component goes away.
    h.Timeout = [&c] {
      bool stay = false;
      // With no handler, or a handler that leaves it alone, the hook returns false.
      if (c.OnRemoteTimeout) c.OnRemoteTimeout(c, stay);
      return stay;
    };
    h.SendProgress = [&c](std::int64_t bytes, int percent) {
      if (c.OnRemoteSendProgress) c.OnRemoteSendProgress(c, bytes, percent);
    };
    h.ReceiveProgress = [&c](std::int64_t bytes, int percent) {
      if (c.OnRemoteReceiveProgress) c.OnRemoteReceiveProgress(c, bytes, percent);
    };
    h.Trace = [&c](const TTraceRecord& r) {
      if (c.OnRemoteTrace) c.OnRemoteTrace(c, r);
    };
    h.Reconnect = [&c](bool& go_on, bool& stop_asking) {
      if (c.OnRemoteReconnect) c.OnRemoteReconnect(c, go_on, stop_asking);
    };
    h.ProcedureProgress = [&c](std::string_view status, int percent, bool& abort) {
      if (c.OnRemoteProcedureProgress) c.OnRemoteProcedureProgress(c, status, percent, abort);
    };
    h.OperationProgress = [&c](std::string_view step, int percent) {
      if (c.OnRemoteProgress) c.OnRemoteProgress(c, step, percent);
    };
    h.OperationLog = [&c](std::string_view message) {
      if (c.OnRemoteLog) c.OnRemoteLog(c, message);
    };
    h.WriteError = [&c](const EGavrixEngineError& error, TErrorKind change) {
      // eaFail is the answer when no handler is set or the handler leaves the action unchanged.
      TErrorAction action = TErrorAction::eaFail;
      if (c.OnRemoteWriteError) c.OnRemoteWriteError(c, error, change, action);
      return action;
    };
    if (c.OnRemoteLogin) {
      h.Login = [&c](std::string& user, std::string& password) {
        // go_on starts true: a handler that does not set it lets the login proceed with whatever
        // user and password it leaves.
        bool go_on = true;
        c.OnRemoteLogin(c, user, password, go_on);
        return go_on;
      };
    }
    s.Login();
    s.SendSessionParams();
    h.Login = nullptr;
  }

  void ApplySettings(TGavrixSession& c, TDataSession& session) override {
    TRemoteSession& s = AsRemote(session);
    CopyAtOnceSettings(c, s);
  }

  void Close(TDataSession& session) noexcept override {
    TRemoteSession& s = AsRemote(session);
    s.Logout();
    s.Disconnect();
    // Replacing the hooks with an empty set drops every lambda that still refers to the component.
    s.Hooks = TRemoteHooks{};
  }

  void GetDatabaseNames(TDataSession& session, std::vector<std::string>& names) override {
    AsRemote(session).GetDatabaseNames(names);
  }

  std::shared_ptr<TEngineDatabase> OpenDatabase(TDataSession& session, std::string_view name,
                                                bool keep_tables_open) override {
    return TRemoteDirectory::Open(AsRemote(session), name, keep_tables_open);
  }

 private:
  static void CopyAtOnceSettings(TGavrixSession& c, TRemoteSession& s) {
    s.SetRemoteCompression(c.RemoteCompression());
    // A block size of 0 from the component means kDefaultBlockRecords; any other value is passed
    // on as it is.
    s.SetRemoteBlockRecords(c.RemoteBlockRecords() == 0 ? kDefaultBlockRecords : c.RemoteBlockRecords());
    s.KeepSentRecordDigests(c.RemoteSentDigests());
    s.SetRemoteTrace(c.RemoteTrace());
    // The component gives its time-out and ping interval in whole seconds; both are converted to
    // std::chrono::seconds here.
    s.SetRemoteTimeout(std::chrono::seconds(c.RemoteTimeout()));
    s.SetRemotePing(c.RemotePing(), std::chrono::seconds(c.RemotePingInterval()));
    s.SetSessionParams(ParamsOf(c));
  }
};

}  // namespace

// One connector object serves every remote component; it holds no state of its own, since each
// call works on the session and component it is given.
void InstallRemoteSessions() { TGavrixSession::SetRemoteConnector(std::make_shared<TRemoteConnector>()); }

}  // namespace gavrix::remote
