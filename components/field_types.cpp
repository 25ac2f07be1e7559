/*
 * Maps field-type ordinals to their names.
 */
#include "components/field_types.h"

#include <array>

namespace gavrix {

namespace {
// The entries follow the enum's ordinal order; a list longer than kFieldTypeCount fails to
// compile.
constexpr std::array<std::string_view, kFieldTypeCount> kFieldTypeNames = {
    "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat", "ftCurrency",
    "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes", "ftAutoInc", "ftBlob", "ftMemo",
    "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor", "ftFixedChar",
    "ftWideString", "ftLargeint", "ftADT", "ftArray", "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob",
    "ftVariant", "ftInterface", "ftIDispatch", "ftGuid", "ftTimeStamp", "ftFMTBcd"};
}  // namespace

std::string_view FieldTypeName(TFieldType type) noexcept {
  return type < kFieldTypeCount ? kFieldTypeNames[type] : std::string_view{};
}

std::string_view FieldTypeShortName(TFieldType type) noexcept {
  std::string_view name = FieldTypeName(type);
  // The empty check guards substr(2), which would throw std::out_of_range on an empty view.
  return name.empty() ? name : name.substr(2);
}

}  // namespace gavrix
