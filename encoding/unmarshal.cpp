/*
 * Holds the decoder's named errors; each is built once, on the first call, so that later calls
 * return the same identity for comparison.
 */
#include "encoding/unmarshal.h"

namespace encoding {

const errors::Error& ErrInvalidNilPointer() {
  static const errors::Error e = errors::Error::New("Nil pointer is invalid");
  return e;
}

const errors::Error& ErrNotInitializedSlice() {
  static const errors::Error e = errors::Error::New("Not initialized slice");
  return e;
}

const errors::Error& ErrInvalidSliceLength() {
  static const errors::Error e = errors::Error::New("Invalid slice length");
  return e;
}

}  // namespace encoding
