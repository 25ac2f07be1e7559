// Field objects of a dataset: one per field of the open table, in field
// number order, typed by the field's data type:
//
//   TGavrixStringField    ftString, ftFixedChar, ftWideString, ftGuid
//   TGavrixIntegerField   ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint
//   TGavrixFloatField     ftFloat, ftCurrency
//   TGavrixBcdField       ftBCD (Size = decimal places)
//   TGavrixBooleanField   ftBoolean
//   TGavrixDateTimeField  ftDate, ftTime, ftDateTime
//   TGavrixBytesField     ftBytes, ftVarBytes
//   TGavrixBlobField      ftBlob, ftMemo, ftGraphic and the other BLOB types
//   TGavrixObjectField    ftADT, ftArray, ftReference, ftDataSet, ftCursor,
//                         ftUnknown (no value; keeps the field numbering)
//
// A field reads and writes the dataset's active record buffer. Assignment
// rules (SetValue):
//   - a null value clears the field (also over a default of a new record);
//   - a string field stores the value's text cut to Size characters;
//   - numeric, boolean, date, time and date-time fields store the value
//     converted to their type (a text is parsed in the fixed formats of
//     the engine's value texts);
//   - a BLOB field receives the whole content, written through a BLOB
//     stream; Value() reads the whole content back (memo types as text,
//     the others as bytes).
// Writing requires edit or insert state ("Dataset is not in edit or insert
// mode") and a field that is not read-only ("Field '%s' cannot be
// modified"); OnValidate runs before the value is stored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "components/field_types.h"
#include "components/field_value.h"
#include "engine/table/field_value.h"

namespace gavrix {

class TGavrixDataSet;

class TGavrixField {
 public:
  TGavrixField(TGavrixDataSet& data_set, std::string name, TFieldType type, std::int32_t size, int field_no,
               bool required);
  virtual ~TGavrixField() = default;
  TGavrixField(const TGavrixField&) = delete;
  TGavrixField& operator=(const TGavrixField&) = delete;

  const std::string& FieldName() const noexcept { return name_; }
  // The caption an application shows for the field: its name unless a
  // label was given.
  const std::string& DisplayLabel() const noexcept { return display_label_.empty() ? name_ : display_label_; }
  void SetDisplayLabel(std::string label) { display_label_ = std::move(label); }
  TFieldType DataType() const noexcept { return type_; }
  std::int32_t Size() const noexcept { return size_; }
  int FieldNo() const noexcept { return field_no_; }
  bool Required() const noexcept { return required_; }
  bool ReadOnly() const noexcept { return read_only_; }
  void SetReadOnly(bool on) noexcept { read_only_ = on; }
  bool IsBlob() const noexcept;
  TGavrixDataSet& DataSet() const noexcept { return data_set_; }

  virtual bool IsNull() const;
  // Sets NULL.
  virtual void Clear();
  virtual void SetValue(const TValue& v);
  virtual TValue Value() const;
  // Copies the value of another field by the rules above.
  void Assign(const TGavrixField& source) { SetValue(source.Value()); }
  // Stores v by the rules of SetValue into `record`, a record buffer of the
  // open table built apart from the dataset (a record that another thread
  // posts later): no state, read-only or OnValidate check, and nothing of
  // the dataset changes. `layout` is the cursor's Layout(), taken once.
  // Not for BLOB fields, whose values go through the engine's BLOB buffers.
  virtual void StoreInto(const TRecordLayout& layout, std::span<std::uint8_t> record, const TValue& v) const;
  // The value this field holds in such a record. Not for BLOB fields.
  TValue ValueIn(std::span<const std::uint8_t> record) const;

  // Runs before a value is stored; may raise to refuse it.
  std::function<void(TGavrixField&, const TValue&)> OnValidate;

 protected:
  // The engine's form of a (non-null) value, and back.
  virtual TFieldValue ToEngine(const TValue& v) const = 0;
  virtual TValue FromEngine(const TFieldValue& v) const = 0;
  // Checks state, read-only and validation before a write.
  void PrepareWrite(const TValue& v);

  TGavrixDataSet& data_set_;

 private:
  std::string name_;
  std::string display_label_;
  TFieldType type_;
  std::int32_t size_;
  int field_no_;
  bool required_;
  bool read_only_ = false;
};

class TGavrixStringField : public TGavrixField {
 public:
  using TGavrixField::TGavrixField;
  // A text value goes into the record as it is (no engine value is made).
  void SetValue(const TValue& v) override;
  void StoreInto(const TRecordLayout& layout, std::span<std::uint8_t> record, const TValue& v) const override;

 protected:
  TFieldValue ToEngine(const TValue& v) const override;
  TValue FromEngine(const TFieldValue& v) const override;
};

class TGavrixIntegerField : public TGavrixField {
 public:
  using TGavrixField::TGavrixField;

 protected:
  TFieldValue ToEngine(const TValue& v) const override;
  TValue FromEngine(const TFieldValue& v) const override;
};

class TGavrixFloatField : public TGavrixField {
 public:
  using TGavrixField::TGavrixField;

 protected:
  TFieldValue ToEngine(const TValue& v) const override;
  TValue FromEngine(const TFieldValue& v) const override;
};

class TGavrixBcdField : public TGavrixField {
 public:
  using TGavrixField::TGavrixField;

 protected:
  TFieldValue ToEngine(const TValue& v) const override;
  TValue FromEngine(const TFieldValue& v) const override;
};

class TGavrixBooleanField : public TGavrixField {
 public:
  using TGavrixField::TGavrixField;

 protected:
  TFieldValue ToEngine(const TValue& v) const override;
  TValue FromEngine(const TFieldValue& v) const override;
};

class TGavrixDateTimeField : public TGavrixField {
 public:
  using TGavrixField::TGavrixField;

 protected:
  TFieldValue ToEngine(const TValue& v) const override;
  TValue FromEngine(const TFieldValue& v) const override;
};

class TGavrixBytesField : public TGavrixField {
 public:
  using TGavrixField::TGavrixField;

 protected:
  TFieldValue ToEngine(const TValue& v) const override;
  TValue FromEngine(const TFieldValue& v) const override;
};

class TGavrixBlobField : public TGavrixField {
 public:
  using TGavrixField::TGavrixField;
  bool IsNull() const override;
  void Clear() override;
  void SetValue(const TValue& v) override;
  TValue Value() const override;
  bool IsMemo() const noexcept;

 protected:
  TFieldValue ToEngine(const TValue& v) const override;
  TValue FromEngine(const TFieldValue& v) const override;
};

// ftADT, ftArray, ftReference, ftDataSet, ftCursor and types this layer
// does not know (ftUnknown): a field object all the same, so that Fields(i)
// stays in step with FieldDefs[i]. It holds no value the layer can read
// (always null) and cannot be modified.
class TGavrixObjectField : public TGavrixField {
 public:
  TGavrixObjectField(TGavrixDataSet& data_set, std::string name, TFieldType type, std::int32_t size, int field_no,
                     bool required)
      : TGavrixField(data_set, std::move(name), type, size, field_no, required) {
    SetReadOnly(true);
  }
  bool IsNull() const override { return true; }
  TValue Value() const override { return TValue::Null(); }

 protected:
  TFieldValue ToEngine(const TValue&) const override { return std::monostate{}; }
  TValue FromEngine(const TFieldValue&) const override { return TValue::Null(); }
};

// The field object for a field definition's type; every type gets one.
std::unique_ptr<TGavrixField> MakeField(TGavrixDataSet& data_set, std::string name, TFieldType type,
                                        std::int32_t size, int field_no, bool required);

}  // namespace gavrix
