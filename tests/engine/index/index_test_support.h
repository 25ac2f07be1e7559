// A small table layout for index tests: fields with their record offsets, a
// record builder and the field resolver the key code needs.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/index_key.h"

namespace gavrix::testing {

class TTestTable {
 public:
  // Adds a field; returns its 1-based number.
  std::int16_t AddField(std::string name, std::uint8_t type, std::uint16_t physical_size, std::uint8_t subtype = 0) {
    fields_.push_back({std::move(name), type, subtype, physical_size, static_cast<std::uint16_t>(size_)});
    size_ += physical_size + 1u;
    return static_cast<std::int16_t>(fields_.size());
  }
  std::size_t RecordSize() const { return (size_ + 7) / 8 * 8; }
  TFieldResolver Resolver() const {
    return [this](std::int16_t n) -> std::optional<TKeyFieldSource> {
      if (n < 1 || static_cast<std::size_t>(n) > fields_.size()) return std::nullopt;
      return fields_[static_cast<std::size_t>(n - 1)];
    };
  }
  std::vector<std::uint8_t> NewRecord(std::int32_t record_id = 1) const {
    std::vector<std::uint8_t> r(RecordSize(), 0);
    std::memcpy(&r[5], &record_id, 4);
    return r;
  }
  // Writes a value (raw bytes, little-endian as stored) and sets the null byte.
  void Set(std::vector<std::uint8_t>& r, std::int16_t field, const void* value, std::size_t n) const {
    const TKeyFieldSource& f = fields_[static_cast<std::size_t>(field - 1)];
    r[f.NullOffset] = 1;
    std::memset(&r[f.NullOffset + 1u], 0, f.PhysicalSize);
    std::memcpy(&r[f.NullOffset + 1u], value, std::min<std::size_t>(n, f.PhysicalSize));
  }
  template <typename T>
  void SetValue(std::vector<std::uint8_t>& r, std::int16_t field, T v) const {
    Set(r, field, &v, sizeof v);
  }
  void SetString(std::vector<std::uint8_t>& r, std::int16_t field, std::string_view s) const {
    if (s.empty()) return;  // an empty string is NULL
    Set(r, field, s.data(), s.size());
  }

 private:
  std::vector<TKeyFieldSource> fields_;
  std::size_t size_ = 25;
};

inline TIndexDescriptor MakeIndex(std::string name, std::vector<std::int16_t> fields, bool unique,
                                  std::vector<bool> descending = {}) {
  TIndexDescriptor d;
  d.IndexName = std::move(name);
  d.Unique = unique;
  d.FieldCount = static_cast<std::uint8_t>(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    d.FieldNumbers[i] = fields[i];
    d.DescFlags[i] = i < descending.size() && descending[i];
    d.Descending = d.Descending || d.DescFlags[i];
  }
  return d;
}

}  // namespace gavrix::testing
