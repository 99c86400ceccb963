// Decoding of fixed-layout binary records: fields one after another in
// declaration order, packed, in a chosen byte order (little-endian for every
// structure of the event log format).
//
// Supported kinds: integers and floating-point numbers of 1, 2, 4 or 8 bytes,
// bool (one byte, true when not 0), enums (as their underlying integer),
// fixed-length arrays (std::array or a built-in array; elements in stored
// order), growable arrays (std::vector: a signed 64-bit length, then the
// elements) and records that describe their fields:
//
//   struct Header {
//     uint16_t size;
//     uint32_t count;
//     static constexpr auto Fields() { return std::make_tuple(&Header::size, &Header::count); }
//   };
//
// Anything else (texts, maps, pointers inside records) is rejected when the
// code is compiled. The decoder never reads ahead: after success the source
// stands just behind the value. The first error stops decoding and is
// returned unchanged; what was decoded before it keeps its new value, the
// rest keeps its old one.
//
// The source is any type with `errors::Error ReadBytes(void*, int64_t)`
// following the reader's end-of-data rules (encoding::MemReader is the usual
// one). Growable arrays also need `int64_t Remaining()`, so that a corrupt
// length is rejected before anything is allocated.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <vector>

#include "encoding/endian.h"
#include "errors/error.h"

namespace encoding {

// "Nil pointer is invalid": the target is a null pointer.
const errors::Error& ErrInvalidNilPointer();
// "Not initialized slice": UnmarshaInitSlice was given an empty array.
const errors::Error& ErrNotInitializedSlice();
// "Invalid slice length": a growable array's length is negative or larger
// than the data that could follow it.
const errors::Error& ErrInvalidSliceLength();

template <class R>
concept ByteSource = requires(R& r, void* dst, int64_t n) {
  { r.ReadBytes(dst, n) } -> std::same_as<errors::Error>;
};

template <class R>
concept SizedByteSource = ByteSource<R> && requires(const R& r) {
  { r.Remaining() } -> std::convertible_to<int64_t>;
};

// A record whose static Fields() lists its members in layout order.
template <class T>
concept DescribedRecord = std::is_class_v<T> && requires { T::Fields(); };

namespace detail {

template <class T>
struct IsStdArray : std::false_type {};
template <class E, size_t N>
struct IsStdArray<std::array<E, N>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <class T>
concept Scalar = (std::is_arithmetic_v<T> || std::is_enum_v<T>) && !std::is_same_v<T, long double> &&
                 (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

template <size_t N>
struct UnsignedOfSize;
template <>
struct UnsignedOfSize<1> { using type = uint8_t; };
template <>
struct UnsignedOfSize<2> { using type = uint16_t; };
template <>
struct UnsignedOfSize<4> { using type = uint32_t; };
template <>
struct UnsignedOfSize<8> { using type = uint64_t; };

template <class>
inline constexpr bool kUnsupported = false;

// Fewest bytes one encoded value of T takes; bounds a growable array's length.
template <class T>
constexpr int64_t MinEncodedSize() {
  if constexpr (Scalar<T>) {
    return sizeof(T);
  } else if constexpr (IsStdArray<T>::value) {
    return static_cast<int64_t>(std::tuple_size_v<T>) * MinEncodedSize<typename T::value_type>();
  } else if constexpr (std::is_bounded_array_v<T>) {
    return static_cast<int64_t>(std::extent_v<T>) * MinEncodedSize<std::remove_extent_t<T>>();
  } else if constexpr (IsVector<T>::value) {
    return 8;
  } else if constexpr (DescribedRecord<T>) {
    return std::apply(
        [](auto... members) {
          return (int64_t{0} + ... +
                  MinEncodedSize<std::remove_cvref_t<decltype(std::declval<T&>().*members)>>());
        },
        T::Fields());
  } else {
    static_assert(kUnsupported<T>, "encoding: unsupported field kind");
    return 0;
  }
}

template <class T, class R>
errors::Error decodeValue(R& r, T& v, Endianness order);

template <class T, class R>
errors::Error decodeScalar(R& r, T& v, Endianness order) {
  uint8_t bytes[sizeof(T)] = {};
  if (errors::Error err = r.ReadBytes(bytes, sizeof(T))) return err;
  if constexpr (std::is_same_v<T, bool>) {
    v = bytes[0] != 0;
  } else {
    using U = typename UnsignedOfSize<sizeof(T)>::type;
    U bits;
    if constexpr (sizeof(T) == 1) {
      bits = bytes[0];
    } else if constexpr (sizeof(T) == 2) {
      bits = order.Uint16(bytes);
    } else if constexpr (sizeof(T) == 4) {
      bits = order.Uint32(bytes);
    } else {
      bits = order.Uint64(bytes);
    }
    v = std::bit_cast<T>(bits);
  }
  return {};
}

// Elements whose stored bytes are their in-memory bytes when little-endian.
template <class E>
inline constexpr bool kBulkCopyable = Scalar<E> && !std::is_same_v<E, bool>;

// n elements one after another. When the whole run is available and needs no
// conversion it is copied at once; otherwise element by element, so a short
// run fails exactly as single reads would (end-of-data on an element
// boundary, partial-data inside one).
template <class E, class R>
errors::Error decodeRun(R& r, E* first, int64_t n, Endianness order) {
  if constexpr (kBulkCopyable<E> && SizedByteSource<R>) {
    if (!order.IsBig() && r.Remaining() >= n * static_cast<int64_t>(sizeof(E))) {
      return r.ReadBytes(first, n * static_cast<int64_t>(sizeof(E)));
    }
  }
  for (int64_t i = 0; i < n; ++i) {
    if (errors::Error err = decodeValue(r, first[i], order)) return err;
  }
  return {};
}

template <class A, class R>
errors::Error decodeRun(R& r, std::vector<bool, A>& v, Endianness order) {
  for (size_t i = 0; i < v.size(); ++i) {
    bool b = false;
    if (errors::Error err = decodeScalar(r, b, order)) return err;
    v[i] = b;
  }
  return {};
}

template <class E, class A, class R>
errors::Error decodeRun(R& r, std::vector<E, A>& v, Endianness order) {
  return decodeRun(r, v.data(), static_cast<int64_t>(v.size()), order);
}

template <class E, class A, class R>
errors::Error decodeGrowable(R& r, std::vector<E, A>& v, Endianness order) {
  static_assert(SizedByteSource<R>, "encoding: growable arrays need a source that reports Remaining()");
  int64_t length = 0;
  if (errors::Error err = decodeScalar(r, length, order)) return err;
  constexpr int64_t kElementSize = MinEncodedSize<E>() > 0 ? MinEncodedSize<E>() : 1;
  if (length < 0 || length > r.Remaining() / kElementSize) return ErrInvalidSliceLength();
  v.clear();
  v.resize(static_cast<size_t>(length));
  return decodeRun(r, v, order);
}

template <class T, class R>
errors::Error decodeRecord(R& r, T& v, Endianness order) {
  errors::Error err;
  std::apply([&](auto... members) { (void)((!(err = decodeValue(r, v.*members, order))) && ...); },
             T::Fields());
  return err;
}

template <class T, class R>
errors::Error decodeValue(R& r, T& v, Endianness order) {
  static_assert(!std::is_const_v<T>, "encoding: cannot decode into a const value");
  if constexpr (Scalar<T>) {
    return decodeScalar(r, v, order);
  } else if constexpr (IsStdArray<T>::value) {
    return decodeRun(r, v.data(), static_cast<int64_t>(v.size()), order);
  } else if constexpr (std::is_bounded_array_v<T>) {
    return decodeRun(r, &v[0], static_cast<int64_t>(std::extent_v<T>), order);
  } else if constexpr (IsVector<T>::value) {
    return decodeGrowable(r, v, order);
  } else if constexpr (DescribedRecord<T>) {
    return decodeRecord(r, v, order);
  } else {
    static_assert(kUnsupported<T>, "encoding: unsupported field kind");
    return {};
  }
}

}  // namespace detail

// Decodes one value of a supported kind from the source's position.
template <ByteSource R, class T>
errors::Error Unmarshal(R& r, T& target, Endianness order = LittleEndian) {
  return detail::decodeValue(r, target, order);
}

// As above through a pointer; a null pointer gives ErrInvalidNilPointer().
template <ByteSource R, class T>
errors::Error Unmarshal(R& r, T* target, Endianness order = LittleEndian) {
  if (target == nullptr) return ErrInvalidNilPointer();
  return detail::decodeValue(r, *target, order);
}

// Decodes exactly target.size() elements, with no length prefix; the caller
// sized the array from an earlier field. An empty array gives
// ErrNotInitializedSlice() and consumes nothing. (The name is spelled so.)
template <ByteSource R, class E, class A>
errors::Error UnmarshaInitSlice(R& r, std::vector<E, A>& target, Endianness order = LittleEndian) {
  if (target.empty()) return ErrNotInitializedSlice();
  return detail::decodeRun(r, target, order);
}

template <ByteSource R, class E, class A>
errors::Error UnmarshaInitSlice(R& r, std::vector<E, A>* target, Endianness order = LittleEndian) {
  if (target == nullptr) return ErrInvalidNilPointer();
  return UnmarshaInitSlice(r, *target, order);
}

}  // namespace encoding
