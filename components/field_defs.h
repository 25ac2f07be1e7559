// Field definitions of a table component: the ordered list of fields a table
// is to be created with.
//
// Rules the setters keep:
//   - setting DataType resets Size to the type's default size;
//   - setting Size stores the value first and then validates it (a bad size
//     raises "Invalid field size" and stays stored);
//   - a name already carried by another definition of the list
//     (case-insensitive) is refused with "A component named %s already exists".
// Add builds a definition inside an update bracket and removes it again when
// any step fails, so a failed Add leaves the list as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/definition_list.h"
#include "components/field_types.h"

namespace gavrix {

class TGavrixFieldDefs;

class TGavrixFieldDef {
 public:
  explicit TGavrixFieldDef(TGavrixFieldDefs* owner) : owner_(owner) {}

  const std::string& Name() const noexcept { return name_; }
  void SetName(std::string_view name);
  std::int32_t FieldNo() const noexcept { return field_no_; }
  void SetFieldNo(std::int32_t n);
  TFieldType DataType() const noexcept { return data_type_; }
  void SetDataType(TFieldType type);
  std::int32_t Size() const noexcept { return size_; }
  void SetSize(std::int32_t size);
  TFieldAttributes Attributes() const noexcept { return attributes_; }
  void SetAttributes(TFieldAttributes a);
  bool Required() const noexcept { return attributes_.Contains(faRequired); }
  void SetRequired(bool on);
  const std::string& DefaultValue() const noexcept { return default_value_; }
  void SetDefaultValue(std::string_view v) { SetText(default_value_, v); }
  const std::string& MinValue() const noexcept { return min_value_; }
  void SetMinValue(std::string_view v) { SetText(min_value_, v); }
  const std::string& MaxValue() const noexcept { return max_value_; }
  void SetMaxValue(std::string_view v) { SetText(max_value_, v); }
  const std::string& Description() const noexcept { return description_; }
  void SetDescription(std::string_view v) { SetText(description_, v); }
  TFieldCharCase CharCase() const noexcept { return char_case_; }
  void SetCharCase(TFieldCharCase c);
  std::uint8_t Compression() const noexcept { return compression_; }
  void SetCompression(std::uint8_t level);

  // Copies every property, the field number included (name rules apply).
  void Assign(const TGavrixFieldDef& other);

  // Size a definition gets when its type is set: 20 for the string types,
  // 16 for bytes, 4 decimals for BCD, 10 for arrays, 38 for GUIDs, else 0.
  static std::int32_t DefaultSize(TFieldType type) noexcept;
  // Whether a non-zero size is valid for the type (0 is judged at creation).
  static bool IsValidSize(TFieldType type, std::int32_t size) noexcept;

 private:
  void SetText(std::string& slot, std::string_view v);
  void Changed();

  TGavrixFieldDefs* owner_;
  std::string name_;
  std::int32_t field_no_ = 0;
  std::int32_t size_ = 0;
  TFieldType data_type_ = ftUnknown;
  TFieldAttributes attributes_;
  std::string default_value_, min_value_, max_value_, description_;
  TFieldCharCase char_case_ = fcNoChange;
  std::uint8_t compression_ = 0;
};

class TGavrixFieldDefs : public TDefinitionList<TGavrixFieldDef> {
 public:
  // owner_name: the owning table component's name, which prefixes some
  // error messages ("DestTable: Field name missing").
  explicit TGavrixFieldDefs(std::string owner_name = {}) : TDefinitionList(std::move(owner_name)) {}

  // Argument order is fixed: callers rely on it.
  TGavrixFieldDef& Add(std::int32_t field_no, std::string_view name, TFieldType type, std::int32_t size,
                       bool required, std::string_view default_value = {}, std::string_view min_value = {},
                       std::string_view max_value = {}, std::string_view description = {},
                       TFieldCharCase char_case = fcNoChange, std::uint8_t compression = 0);
  // Case-insensitive; raises "Field '%s' not found".
  TGavrixFieldDef& Find(std::string_view name);
  void Assign(const TGavrixFieldDefs& other) { AssignFrom(other, this); }
};

}  // namespace gavrix
