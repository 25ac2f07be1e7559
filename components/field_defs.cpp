/*
 * Implements the name helpers shared by the definition lists, and the field definition with its
 * list. Each TGavrixFieldDef setter stores a value and, when it changed, reports through its
 * owning TGavrixFieldDefs, whose update bracket turns a run of setter calls into one change event.
 * TGavrixFieldDefs::Add builds a definition in place inside the list, so the name check already
 * sees the new item, and pulls it back out if any setter throws.
 */
#include "components/field_defs.h"

#include <algorithm>

#include "engine/core/errors.h"

namespace gavrix {

bool SameName(std::string_view a, std::string_view b) noexcept {
  // Only ASCII A to Z are folded, so any byte above 127 must match exactly; names of different
  // lengths never match.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c); };
           return lower(x) == lower(y);
         });
}

std::vector<std::string> SplitNames(std::string_view list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // Using <= lets the text after the last ';' be read. For example, "State; City" gives "State"
  // (end 5); then start 6 finds no ';', so end is 11 and " City" trims to "City"; start 12 ends
  // the loop. An empty list runs once and yields nothing.
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view name = list.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

void RaiseOwnedError(const std::string& owner_name, const std::string& text) {
  throw EDatabaseError(owner_name.empty() ? text : owner_name + ": " + text);
}

void RaiseNameTaken(std::string_view name) {
  throw EDatabaseError("A component named " + std::string(name) + " already exists");
}

// --- TGavrixFieldDef ---------------------------------------------------------

std::int32_t TGavrixFieldDef::DefaultSize(TFieldType type) noexcept {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return 20;
    case ftBytes:
    case ftVarBytes:
      return 16;
    case ftBCD:
      return 4;
    case ftArray:
      return 10;
    case ftGuid:
      return 38;
    default:
      return 0;
  }
}

bool TGavrixFieldDef::IsValidSize(TFieldType type, std::int32_t size) noexcept {
  // Size 0 passes for every type, and any size passes for ftUnknown; a type not listed below
  // rejects every non-zero size, e.g. ftInteger with 4.
  if (size == 0 || type == ftUnknown) return true;
  switch (type) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
      return size >= 1 && size <= 512;
    case ftBCD:
      return size >= 1 && size <= 32;
    default:
      return false;
  }
}

void TGavrixFieldDef::Changed() {
  if (owner_) owner_->NotifyChanged();
}

void TGavrixFieldDef::SetName(std::string_view name) {
  if (name == name_) return;
  // Passing this leaves the definition itself out of the check, so renaming only in letter case
  // ("city" to "City") is allowed.
  if (owner_ && owner_->NameTaken(name, this)) RaiseNameTaken(name);
  name_ = std::string(name);
  Changed();
}

void TGavrixFieldDef::SetFieldNo(std::int32_t n) {
  if (n == field_no_) return;
  field_no_ = n;
  Changed();
}

void TGavrixFieldDef::SetDataType(TFieldType type) {
  data_type_ = type;
  // Any earlier size is dropped here, which is why Add sets the type before the size.
  size_ = DefaultSize(type);
  Changed();
}

void TGavrixFieldDef::SetSize(std::int32_t size) {
  size_ = size;  // stored before it is judged
  Changed();
  if (!IsValidSize(data_type_, size)) throw EDatabaseError("Invalid field size");
}

void TGavrixFieldDef::SetAttributes(TFieldAttributes a) {
  if (a == attributes_) return;
  attributes_ = a;
  Changed();
}

void TGavrixFieldDef::SetRequired(bool on) {
  // Works on a copy so that SetAttributes can skip the change report when faRequired already had
  // the wanted state.
  TFieldAttributes a = attributes_;
  if (on) {
    a.Include(faRequired);
  } else {
    a.Exclude(faRequired);
  }
  SetAttributes(a);
}

void TGavrixFieldDef::SetText(std::string& slot, std::string_view v) {
  if (slot == v) return;
  slot = std::string(v);
  Changed();
}

void TGavrixFieldDef::SetCharCase(TFieldCharCase c) {
  if (c == char_case_) return;
  char_case_ = c;
  Changed();
}

void TGavrixFieldDef::SetCompression(std::uint8_t level) {
  if (level == compression_) return;
  compression_ = level;
  Changed();
}

void TGavrixFieldDef::Assign(const TGavrixFieldDef& other) {
  if (this == &other) return;
  // SetName runs first with its duplicate check; if it throws, nothing else has been copied. The
  // rest is copied directly and reported once by the final Changed.
  SetName(other.name_);
  field_no_ = other.field_no_;
  data_type_ = other.data_type_;
  size_ = other.size_;
  attributes_ = other.attributes_;
  default_value_ = other.default_value_;
  min_value_ = other.min_value_;
  max_value_ = other.max_value_;
  description_ = other.description_;
  char_case_ = other.char_case_;
  compression_ = other.compression_;
  Changed();
}

// --- TGavrixFieldDefs --------------------------------------------------------

TGavrixFieldDef& TGavrixFieldDefs::Add(std::int32_t field_no, std::string_view name, TFieldType type,
                                       std::int32_t size, bool required, std::string_view default_value,
                                       std::string_view min_value, std::string_view max_value,
                                       std::string_view description, TFieldCharCase char_case,
                                       std::uint8_t compression) {
  if (name.empty()) RaiseOwnedError(OwnerName(), "Field name missing");
  // Changes made by the setters are collected here and reported at most once when the bracket
  // closes, whether Add returns or throws.
  TUpdateGuard bracket(*this);
  TGavrixFieldDef& def = AppendNew(this);
  try {
    def.SetFieldNo(field_no);
    def.SetName(name);
    def.SetDataType(type);
    def.SetSize(size);
    def.SetRequired(required);
    def.SetDefaultValue(default_value);
    def.SetMinValue(min_value);
    def.SetMaxValue(max_value);
    def.SetDescription(description);
    def.SetCharCase(char_case);
    def.SetCompression(compression);
  } catch (...) {
    // The new definition is the last item, since AppendNew just added it, so dropping the last
    // item undoes this Add before the exception goes on.
    RemoveLast();
    throw;
  }
  return def;
}

TGavrixFieldDef& TGavrixFieldDefs::Find(std::string_view name) {
  TGavrixFieldDef* d = FindOrNull(name);
  // With an owner name the message reads "DestTable: Field 'City' not found".
  if (!d) RaiseOwnedError(OwnerName(), "Field '" + std::string(name) + "' not found");
  return *d;
}

}  // namespace gavrix
