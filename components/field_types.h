// Field types and option sets of the dataset layer.
//
// The source interface, the structure mapping and the table component all
// speak in these terms, so a source definition carries the same values the
// destination definitions use. Ordinals and bit values are fixed: they travel
// in descriptors and settings.
//
//   TFieldType         one byte, ordinal order ftUnknown (0) .. ftFMTBcd (37)
//   TFieldAttributes   one-byte set, bit 0 upward: faHiddenCol .. faFixed
//   TIndexOptions      one-byte set, bit 0 upward: ixPrimary .. ixNonMaintained
//   TFieldCharCase     fcNoChange (0), fcLowerCase (1), fcUpperCase (2)
//   TIndexCompression  icNone (0), icDuplicateByte (1), icTrailingByte (2), icFull (3)
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>


namespace gavrix {

enum TFieldType : std::uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,
  ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo,
  ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT,
  ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid,
  ftTimeStamp, ftFMTBcd
};
inline constexpr int kFieldTypeCount = ftFMTBcd + 1;

// "ftString" for ftString; "" for a value out of range.
std::string_view FieldTypeName(TFieldType type) noexcept;
// The name without its "ft" prefix ("String"), as the JSON structure shows it.
std::string_view FieldTypeShortName(TFieldType type) noexcept;

// Element enumerations of the sets: the value is the bit position.
enum TFieldAttribute : std::uint8_t { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
enum TIndexOption : std::uint8_t {
  ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained
};
enum TFieldCharCase : std::uint8_t { fcNoChange, fcLowerCase, fcUpperCase };
// Key compression of an index; the byte values are those of the engine's
// index descriptors (TKeyCompression).
enum TIndexCompression : std::uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

// A set of up to eight elements of an enumeration, stored as one byte with
// element e at bit e (a Delphi "set of" with a one-byte representation).
template <typename E>
class TSmallSet {
  static_assert(std::is_enum_v<E>);

 public:
  constexpr TSmallSet() noexcept = default;
  constexpr TSmallSet(std::initializer_list<E> elements) noexcept {
    for (E e : elements) bits_ |= Bit(e);
  }
  static constexpr TSmallSet FromBits(std::uint8_t bits) noexcept {
    TSmallSet s;
    s.bits_ = bits;
    return s;
  }

  constexpr std::uint8_t Bits() const noexcept { return bits_; }
  constexpr bool Contains(E e) const noexcept { return (bits_ & Bit(e)) != 0; }
  constexpr bool Empty() const noexcept { return bits_ == 0; }
  constexpr TSmallSet& Include(E e) noexcept { bits_ |= Bit(e); return *this; }
  constexpr TSmallSet& Exclude(E e) noexcept { bits_ &= static_cast<std::uint8_t>(~Bit(e)); return *this; }

  friend constexpr TSmallSet operator+(TSmallSet a, TSmallSet b) noexcept { return FromBits(a.bits_ | b.bits_); }
  friend constexpr TSmallSet operator-(TSmallSet a, TSmallSet b) noexcept {
    return FromBits(static_cast<std::uint8_t>(a.bits_ & ~b.bits_));
  }
  friend constexpr TSmallSet operator*(TSmallSet a, TSmallSet b) noexcept { return FromBits(a.bits_ & b.bits_); }
  friend constexpr bool operator==(TSmallSet a, TSmallSet b) noexcept = default;

 private:
  static constexpr std::uint8_t Bit(E e) noexcept { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(e)); }
  std::uint8_t bits_ = 0;
};

using TFieldAttributes = TSmallSet<TFieldAttribute>;
using TIndexOptions = TSmallSet<TIndexOption>;

static_assert(TIndexOptions{ixExpression}.Bits() == 16);
static_assert(TFieldAttributes{faRequired}.Bits() == 4);
static_assert(sizeof(TIndexOptions) == 1 && sizeof(TFieldType) == 1);

}  // namespace gavrix
