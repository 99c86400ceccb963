/*
 * Keeps the one shared error value that negative seeks return.
 */
#include "encoding/reader.h"

namespace encoding {

const errors::Error& ErrNegativePosition() {
  static const errors::Error e = errors::Error::New("encoding: negative position");
  return e;
}

}  // namespace encoding
