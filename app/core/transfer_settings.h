// The user's transfer choices kept between runs, and the remote session
// settings they carry.
//
// Settings file section "Transfer Info" (integers decimal, booleans 1/0):
//   key                      type        default
//   Source Alias             text        ""
//   Source Directory         text        the program directory
//   Destination Database     text        ""
//   Destination Directory    text        the program directory
//   User Minor Version       0..65535    0
//   User Major Version       0..65535    0
//   Locale ID                int32       0
//   Transliterate            bool        0
//   Keep Duplicate Keys      bool        0 (source data breaking a unique
//                                        index: 0 stops, 1 keeps every
//                                        record, the index non-unique)
//   Remote Host              text        ""
//   Remote Address           text        "127.0.0.1"
//   Remote Port              0..65535    12005
//   Remote Service           text        ""
//   Remote Compression       0..255      0
//   Remote Tracing           bool        0
//   Remote Pinging           bool        0
//   Remote Ping Interval     0..65535    60 (seconds)
//   Remote Timeout           0..65535    300 (seconds)
// A value that is not a number, or lies outside its type's range, reads as
// the default (it is never cut down to the type's width).
#pragma once

#include <cstdint>
#include <string>

#include "platform/ini_file.h"

namespace gavrix {
class TGavrixSession;
}

namespace gavrix::app {

inline constexpr const char* kTransferInfoSection = "Transfer Info";

struct TTransferSettings {
  std::string SourceAlias;
  std::string SourceDirectory;
  std::string DestDatabase;
  std::string DestDirectory;
  std::uint16_t UserMinorVersion = 0;
  std::uint16_t UserMajorVersion = 0;
  std::int32_t LocaleID = 0;
  bool Transliterate = false;
  bool KeepDuplicateKeys = false;
  std::string RemoteHost;
  std::string RemoteAddress = "127.0.0.1";
  std::uint16_t RemotePort = 12005;
  std::string RemoteService;
  std::uint8_t RemoteCompression = 0;
  bool RemoteTracing = false;
  bool RemotePinging = false;
  std::uint16_t RemotePingInterval = 60;
  std::uint16_t RemoteTimeout = 300;

  bool operator==(const TTransferSettings&) const = default;
};

// Fills settings from "Transfer Info"; a missing file or key gives the
// default (the directories default to default_directory).
void LoadTransferSettings(const platform::TIniFile& ini, const std::string& default_directory,
                          TTransferSettings& settings);
// Writes every key of "Transfer Info" (the caller flushes the file).
void SaveTransferSettings(platform::TIniFile& ini, const TTransferSettings& settings);
// with_connection: host, address, port and service too (the session must be
// inactive for those); always compression, trace, ping, ping interval and
// time-out.
void ApplyRemoteSettings(TGavrixSession& session, bool with_connection, const TTransferSettings& settings);

}  // namespace gavrix::app
