/*
 * Keeps an owned list of index definitions whose setters notify the owning list on every real
 * change. The setters couple the ixDescending option with the descending-field list. Add builds an
 * entry through those setters and removes it again if any step throws, and lookups go by name or
 * by key fields.
 */
#include "components/index_defs.h"

#include <algorithm>

#include "components/field_defs.h"
#include "engine/core/errors.h"

namespace gavrix {

// --- TGavrixIndexDef ---------------------------------------------------------

void TGavrixIndexDef::Changed() {
  if (owner_) owner_->NotifyChanged();
}

void TGavrixIndexDef::SetName(std::string_view name) {
  if (name == name_) return;
  if (owner_ && owner_->NameTaken(name, this)) RaiseNameTaken(name);
  name_ = std::string(name);
  Changed();
}

std::string TGavrixIndexDef::DisplayName() const {
  return (name_.empty() && options_.Contains(ixPrimary)) ? std::string("<Primary>") : name_;
}

void TGavrixIndexDef::SetFields(std::string_view fields) {
  // Reassigning the same text to an expression index still proceeds, turning it into a plain field
  // index.
  if (fields == fields_ && !options_.Contains(ixExpression)) return;
  options_.Exclude(ixExpression);
  fields_ = std::string(fields);
  Changed();
}

void TGavrixIndexDef::SetDescFields(std::string_view fields) {
  if (fields == desc_fields_) return;
  // A non-empty list switches ixDescending on; an empty one leaves the option as it was.
  if (!fields.empty()) options_.Include(ixDescending);
  desc_fields_ = std::string(fields);
  Changed();
}

void TGavrixIndexDef::SetOptions(TIndexOptions options) {
  if (options == options_) return;
  options_ = options;
  // Turning on ixDescending with no descending fields makes every key field descending: Fields
  // "State;City" gives DescFields "State;City".
  if (options_.Contains(ixDescending) && desc_fields_.empty()) desc_fields_ = fields_;
  Changed();
}

void TGavrixIndexDef::SetCompression(TIndexCompression c) {
  if (c == compression_) return;
  compression_ = c;
  Changed();
}

void TGavrixIndexDef::SetNoKeyStatistics(bool on) {
  if (on == no_key_statistics_) return;
  no_key_statistics_ = on;
  Changed();
}

void TGavrixIndexDef::Assign(const TGavrixIndexDef& other) {
  if (this == &other) return;
  // SetName raises on a duplicate before anything is copied; the rest is copied raw, bypassing the
  // setters' ixDescending coupling.
  SetName(other.name_);
  fields_ = other.fields_;
  desc_fields_ = other.desc_fields_;
  options_ = other.options_;
  compression_ = other.compression_;
  no_key_statistics_ = other.no_key_statistics_;
  Changed();
}

// --- TGavrixIndexDefs --------------------------------------------------------

TGavrixIndexDef& TGavrixIndexDefs::Add(std::string_view name, std::string_view fields, TIndexOptions options,
                                       std::string_view desc_fields, TIndexCompression compression,
                                       bool no_key_statistics) {
  if (FindOrNull(name)) RaiseOwnedError(OwnerName(), "Duplicate index name '" + std::string(name) + "'");
  TUpdateGuard bracket(*this);
  TGavrixIndexDef& def = AppendNew(this);
  try {
    def.SetName(name);
    def.SetFields(fields);
    def.SetDescFields(desc_fields);
    // The descending-field step may have added ixDescending already.
    def.SetOptions(options + (def.Options() * TIndexOptions{ixDescending}));
    def.SetCompression(compression);
    def.SetNoKeyStatistics(no_key_statistics);
  } catch (...) {
    // Removes the half-built entry so a failed Add leaves no partial definition behind.
    RemoveLast();
    throw;
  }
  return def;
}

TGavrixIndexDef& TGavrixIndexDefs::Find(std::string_view name) {
  TGavrixIndexDef* d = FindOrNull(name);
  if (!d) RaiseOwnedError(OwnerName(), "Index '" + std::string(name) + "' not found");
  return *d;
}

TGavrixIndexDef* TGavrixIndexDefs::FindIndexForFields(std::string_view fields, bool case_insensitive) noexcept {
  auto eligible = [&](const TGavrixIndexDef& d) {
    return !d.Options().Contains(ixExpression) && (!case_insensitive || d.Options().Contains(ixCaseInsensitive));
  };
  // Exact key-field match first, so an index on exactly "State" wins over an earlier one on
  // "State;City".
  for (std::size_t i = 0; i < Count(); ++i)
    if (eligible((*this)[i]) && SameName((*this)[i].Fields(), fields)) return &(*this)[i];
  for (std::size_t i = 0; i < Count(); ++i) {
    TGavrixIndexDef& d = (*this)[i];
    if (!eligible(d)) continue;
    std::string own = d.Fields();
    // A prefix must end at a field boundary: "State" matches "State;City" but not
    // "StateCode;City".
    if (own.size() >= fields.size() && SameName(std::string_view(own).substr(0, fields.size()), fields) &&
        (own.size() == fields.size() || own[fields.size()] == ';'))
      return &d;
  }
  return nullptr;
}

TGavrixIndexDef& TGavrixIndexDefs::GetIndexForFields(std::string_view fields, bool case_insensitive) {
  TGavrixIndexDef* d = FindIndexForFields(fields, case_insensitive);
  if (!d) RaiseOwnedError(OwnerName(), "No index for fields '" + std::string(fields) + "'");
  return *d;
}

}  // namespace gavrix
