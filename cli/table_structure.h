// The structure of a Gavrix table in plain terms, read in a translation unit
// of its own (the engine's and the dataset layer's index enums share a name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gavrix::cli {

struct TPlainField {
  std::string Name;  // ANSI
  std::uint8_t Type = 0, SubType = 0, Scale = 0, CharCase = 0, Compression = 0;
  std::uint16_t Size = 0;
  bool Required = false, InTextIndex = false;
  std::string Min, Max, Default;
};

struct TPlainIndex {
  std::string Name;
  std::vector<std::string> Fields, Descending;
  bool Primary = false, Unique = false, NoCase = false;
  int Compression = 0;
};

struct TPlainStructure {
  std::uint16_t MajorVersion = 0, MinorVersion = 0;
  std::string Locale;
  bool Encrypted = false;
  std::vector<TPlainField> Fields;
  std::vector<TPlainIndex> Indexes;
};

TPlainStructure ReadTableStructure(const std::string& dir, const std::string& table, const std::string& password);

}  // namespace gavrix::cli
