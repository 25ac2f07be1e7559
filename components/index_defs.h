// Index definitions of a table component.
//
// Option rules the setters keep:
//   - setting Fields drops ixExpression; Fields of an ixExpression index
//     reads as empty;
//   - a non-empty DescFields adds ixDescending (an empty one leaves the
//     options alone);
//   - options with ixDescending and no DescFields make every field
//     descending (DescFields := Fields).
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

class TGavrixIndexDefs;

class TGavrixIndexDef {
 public:
  explicit TGavrixIndexDef(TGavrixIndexDefs* owner) : owner_(owner) {}

  const std::string& Name() const noexcept { return name_; }
  void SetName(std::string_view name);
  // "<Primary>" for an unnamed primary index, else the name.
  std::string DisplayName() const;
  std::string Fields() const { return options_.Contains(ixExpression) ? std::string() : fields_; }
  void SetFields(std::string_view fields);
  const std::string& DescFields() const noexcept { return desc_fields_; }
  void SetDescFields(std::string_view fields);
  TIndexOptions Options() const noexcept { return options_; }
  void SetOptions(TIndexOptions options);
  TIndexCompression Compression() const noexcept { return compression_; }
  void SetCompression(TIndexCompression c);
  bool NoKeyStatistics() const noexcept { return no_key_statistics_; }
  void SetNoKeyStatistics(bool on);

  void Assign(const TGavrixIndexDef& other);

 private:
  void Changed();

  TGavrixIndexDefs* owner_;
  std::string name_, fields_, desc_fields_;
  TIndexOptions options_;
  TIndexCompression compression_ = icNone;
  bool no_key_statistics_ = false;
};

class TGavrixIndexDefs : public TDefinitionList<TGavrixIndexDef> {
 public:
  explicit TGavrixIndexDefs(std::string owner_name = {}) : TDefinitionList(std::move(owner_name)) {}

  // Argument order is fixed: callers rely on it.
  TGavrixIndexDef& Add(std::string_view name, std::string_view fields, TIndexOptions options,
                       std::string_view desc_fields = {}, TIndexCompression compression = icNone,
                       bool no_key_statistics = false);
  TGavrixIndexDef& Find(std::string_view name);  // "Index '%s' not found"
  // First non-expression index on exactly these fields, else the first whose
  // fields begin with them at a ";" boundary; case_insensitive skips indexes
  // without ixCaseInsensitive. Null / "No index for fields '%s'" when none.
  TGavrixIndexDef* FindIndexForFields(std::string_view fields, bool case_insensitive) noexcept;
  TGavrixIndexDef& GetIndexForFields(std::string_view fields, bool case_insensitive);
  void Assign(const TGavrixIndexDefs& other) { AssignFrom(other, this); }
};

}  // namespace gavrix
