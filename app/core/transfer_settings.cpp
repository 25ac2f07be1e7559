/*
 * Reads the transfer settings from one INI section, writes them back under the same keys, and
 * passes the remote-connection settings to a component session. Loading takes each missing key's
 * value from a default-constructed TTransferSettings, except the two directories, which fall back
 * to the caller's directory. A stored number that does not fit its field's type also takes the
 * default. ApplyRemoteSettings can leave the connection's identity untouched while still setting
 * its tuning values.
 */
#include "app/core/transfer_settings.h"

#include <limits>

#include "components/gavrix_session.h"

namespace gavrix::app {
namespace {

// Reads the key as a 64-bit integer and narrows it only when it fits T. For a T of std::uint16_t,
// a stored 70000 gives back `fallback` instead of wrapping to 4464.
template <typename T>
T ReadNumber(const platform::TIniFile& ini, const char* key, T fallback) {
  std::int64_t v = ini.ReadInteger(kTransferInfoSection, key, fallback);
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return fallback;
  return static_cast<T>(v);
}

}  // namespace

void LoadTransferSettings(const platform::TIniFile& ini, const std::string& default_directory,
                          TTransferSettings& s) {
  // Holds the defaults: a key missing from the file yields the field's value from a
  // default-constructed TTransferSettings.
  const TTransferSettings d;
  auto text = [&](const char* key, const std::string& fallback) {
    return ini.ReadString(kTransferInfoSection, key, fallback);
  };
  auto flag = [&](const char* key, bool fallback) { return ini.ReadBool(kTransferInfoSection, key, fallback); };
  s.SourceAlias = text("Source Alias", d.SourceAlias);
  // The source and destination directories default to the caller's directory, not to the value in
  // `d`.
  s.SourceDirectory = text("Source Directory", default_directory);
  s.DestDatabase = text("Destination Database", d.DestDatabase);
  s.DestDirectory = text("Destination Directory", default_directory);
  s.UserMinorVersion = ReadNumber(ini, "User Minor Version", d.UserMinorVersion);
  s.UserMajorVersion = ReadNumber(ini, "User Major Version", d.UserMajorVersion);
  s.LocaleID = ReadNumber(ini, "Locale ID", d.LocaleID);
  s.Transliterate = flag("Transliterate", d.Transliterate);
  s.KeepDuplicateKeys = flag("Keep Duplicate Keys", d.KeepDuplicateKeys);
  s.RemoteHost = text("Remote Host", d.RemoteHost);
  s.RemoteAddress = text("Remote Address", d.RemoteAddress);
  s.RemotePort = ReadNumber(ini, "Remote Port", d.RemotePort);
  s.RemoteService = text("Remote Service", d.RemoteService);
  s.RemoteCompression = ReadNumber(ini, "Remote Compression", d.RemoteCompression);
  s.RemoteTracing = flag("Remote Tracing", d.RemoteTracing);
  s.RemotePinging = flag("Remote Pinging", d.RemotePinging);
  s.RemotePingInterval = ReadNumber(ini, "Remote Ping Interval", d.RemotePingInterval);
  s.RemoteTimeout = ReadNumber(ini, "Remote Timeout", d.RemoteTimeout);
}

// Writes every field that LoadTransferSettings reads, in the same section and under the same key
// names, so the two must change together.
void SaveTransferSettings(platform::TIniFile& ini, const TTransferSettings& s) {
  const char* section = kTransferInfoSection;
  ini.WriteString(section, "Source Alias", s.SourceAlias);
  ini.WriteString(section, "Source Directory", s.SourceDirectory);
  ini.WriteString(section, "Destination Database", s.DestDatabase);
  ini.WriteString(section, "Destination Directory", s.DestDirectory);
  ini.WriteInteger(section, "User Minor Version", s.UserMinorVersion);
  ini.WriteInteger(section, "User Major Version", s.UserMajorVersion);
  ini.WriteInteger(section, "Locale ID", s.LocaleID);
  ini.WriteBool(section, "Transliterate", s.Transliterate);
  ini.WriteBool(section, "Keep Duplicate Keys", s.KeepDuplicateKeys);
  ini.WriteString(section, "Remote Host", s.RemoteHost);
  ini.WriteString(section, "Remote Address", s.RemoteAddress);
  ini.WriteInteger(section, "Remote Port", s.RemotePort);
  ini.WriteString(section, "Remote Service", s.RemoteService);
  ini.WriteInteger(section, "Remote Compression", s.RemoteCompression);
  ini.WriteBool(section, "Remote Tracing", s.RemoteTracing);
  ini.WriteBool(section, "Remote Pinging", s.RemotePinging);
  ini.WriteInteger(section, "Remote Ping Interval", s.RemotePingInterval);
  ini.WriteInteger(section, "Remote Timeout", s.RemoteTimeout);
}

void ApplyRemoteSettings(TGavrixSession& session, bool with_connection, const TTransferSettings& s) {
  // Host, address, port and service are set only when with_connection is true. Compression,
  // tracing, pinging, ping interval and timeout are set in every call.
  if (with_connection) {
    session.SetRemoteHost(s.RemoteHost);
    session.SetRemoteAddress(s.RemoteAddress);
    session.SetRemotePort(s.RemotePort);
    session.SetRemoteService(s.RemoteService);
  }
  session.SetRemoteCompression(s.RemoteCompression);
  session.SetRemoteTrace(s.RemoteTracing);
  session.SetRemotePing(s.RemotePinging);
  session.SetRemotePingInterval(s.RemotePingInterval);
  session.SetRemoteTimeout(s.RemoteTimeout);
}

}  // namespace gavrix::app
