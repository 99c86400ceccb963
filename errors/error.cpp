/*
 * Holds the two end-of-data errors, each built once so identity checks work.
 */
#include "errors/error.h"

namespace errors {

const Error& EOFError() {
  static const Error e = Error::New("EOF");
  return e;
}

const Error& UnexpectedEOFError() {
  static const Error e = Error::New("unexpected EOF");
  return e;
}

}  // namespace errors
