// The ordered, owning list behind field and index definitions: items in
// order, looked up by case-insensitive name, with the owning component's
// name for messages and change notification with update brackets.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/change_notifier.h"

namespace gavrix {

// Case-insensitive (ASCII) name comparison used for every list of names.
bool SameName(std::string_view a, std::string_view b) noexcept;
// The names of a ";" list ("State; City"), blanks around each name
// dropped, empty ones skipped.
std::vector<std::string> SplitNames(std::string_view list);
// The dataset layer's error with the owner's name in front when it has one.
[[noreturn]] void RaiseOwnedError(const std::string& owner_name, const std::string& text);
// "A component named %s already exists".
[[noreturn]] void RaiseNameTaken(std::string_view name);

template <typename TItem>
class TDefinitionList : public TChangeNotifier {
 public:
  explicit TDefinitionList(std::string owner_name) : owner_name_(std::move(owner_name)) {}
  TDefinitionList(const TDefinitionList&) = delete;
  TDefinitionList& operator=(const TDefinitionList&) = delete;

  std::size_t Count() const noexcept { return items_.size(); }
  TItem& operator[](std::size_t i) { return *items_.at(i); }
  const TItem& operator[](std::size_t i) const { return *items_.at(i); }

  void Clear() {
    if (items_.empty()) return;
    items_.clear();
    NotifyChanged();
  }
  void Delete(std::size_t i) {
    items_.erase(items_.begin() + std::ptrdiff_t(i));
    NotifyChanged();
  }
  TItem* FindOrNull(std::string_view name) noexcept {
    for (auto& d : items_)
      if (SameName(d->Name(), name)) return d.get();
    return nullptr;
  }
  // Whether another item than `except` carries the name.
  bool NameTaken(std::string_view name, const TItem* except) const noexcept {
    return std::any_of(items_.begin(), items_.end(),
                       [&](const auto& d) { return d.get() != except && SameName(d->Name(), name); });
  }

  const std::string& OwnerName() const noexcept { return owner_name_; }
  void SetOwnerName(std::string name) { owner_name_ = std::move(name); }

 protected:
  // Appends a new item and returns it; RemoveLast takes it back when a later
  // step of an Add fails.
  template <typename TOwner>
  TItem& AppendNew(TOwner* owner) {
    items_.push_back(std::make_unique<TItem>(owner));
    return *items_.back();
  }
  void RemoveLast() { items_.pop_back(); }

  template <typename TOwner>
  void AssignFrom(const TDefinitionList& other, TOwner* owner) {
    if (this == &other) return;
    TUpdateGuard bracket(*this);
    Clear();
    for (const auto& d : other.items_) AppendNew(owner).Assign(*d);
    NotifyChanged();
  }

 private:
  std::string owner_name_;
  std::vector<std::unique_ptr<TItem>> items_;
};

}  // namespace gavrix
