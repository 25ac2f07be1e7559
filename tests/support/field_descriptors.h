// Builders for the field and index descriptors of test tables (and of the
// benchmarks' tables).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/index/index_descriptor.h"
#include "engine/table/data_file.h"

namespace gavrix::test {

// A field of the engine's type and subtype (engine/table/field_types.h);
// size is the declared size of string and byte fields.
inline TFieldDescriptor Field(std::string_view name, std::uint8_t type, std::uint16_t size = 0,
                              std::uint8_t subtype = 0) {
  TFieldDescriptor f = EmptyFieldDescriptor();
  f.Name.Set(name);
  f.Type = type;
  f.SubType = subtype;
  f.Size = size;
  return f;
}

// An index on the fields of these numbers, ascending.
inline TIndexDescriptor IndexOn(std::string_view name, std::initializer_list<std::int16_t> fields, bool unique) {
  TIndexDescriptor d;
  d.IndexName = std::string(name);
  d.Unique = unique;
  std::size_t i = 0;
  for (std::int16_t f : fields) d.FieldNumbers[i++] = f;
  d.FieldCount = std::uint8_t(i);
  return d;
}

}  // namespace gavrix::test
