#pragma once
#include "core/Errors.h"

namespace kv {

// Text that is not valid Base64.
class Base64Error : public Error {
 public:
  using Error::Error;
};

// Cipher input of a length the block cipher cannot take.
class ArgumentError : public Error {
 public:
  using Error::Error;
};

// The last block does not end in valid PKCS#7 padding (wrong key or damaged data).
class PaddingError : public Error {
 public:
  using Error::Error;
};

// Decrypted bytes that are not well-formed UTF-8.
class Utf8Error : public Error {
 public:
  using Error::Error;
};

}  // namespace kv
