// Builders for data-file tests: field descriptors and a created data file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/table/data_file.h"

namespace gavrix::test {

inline TFieldDescriptor FieldDef(std::string_view name, std::uint8_t type, std::uint8_t subtype = 0,
                                 std::uint16_t size = 0, std::uint8_t scale = 0) {
  TFieldDescriptor d = EmptyFieldDescriptor();
  d.Name.Set(name);
  d.Type = type;
  d.SubType = subtype;
  d.Size = size;
  d.Scale = scale;
  return d;
}

// Creates a data file with these fields, header and descriptors written,
// and leaves it open (exclusively, as creation does).
inline std::unique_ptr<TDataFile> CreateDataFile(const std::string& path, TTableContext& table,
                                                 const std::vector<TFieldDescriptor>& fields,
                                                 const TDataHeaderProperties& properties = {},
                                                 TFileRegistry& registry = FileRegistry()) {
  auto file = std::make_unique<TDataFile>(path, "Test Table", false, table, registry);
  file->CreateFile();
  file->InitializeHeader();
  file->SetHeaderProperties(properties);
  file->SetFieldDescriptors(fields);
  file->WriteHeader(true);
  file->WriteDescriptors();
  file->ResetStatistics();
  return file;
}

// Opens an existing data file: header, descriptors, statistics.
inline std::unique_ptr<TDataFile> OpenDataFile(const std::string& path, TTableContext& table, bool exclusive = false,
                                               TFileRegistry& registry = FileRegistry()) {
  auto file = std::make_unique<TDataFile>(path, "Test Table", false, table, registry);
  file->SetExclusive(exclusive);
  file->Open();
  file->ReadHeader();
  file->ReadDescriptors();
  file->ResetStatistics();
  return file;
}

}  // namespace gavrix::test
