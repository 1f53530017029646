/*
 * Turns bytes into readable text for test messages: printable ASCII passes unchanged, and every
 * other byte becomes a four-character escape.
 */
#include "tests/support/printable_bytes.h"

#include <cstdio>

namespace ecr::support {

std::string Printable(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text.push_back(c);
    } else {
      // A byte 0x0D becomes "\x0D"; eight chars leave room for those four plus the terminator.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

}  // namespace ecr::support
