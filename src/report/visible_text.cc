/*
 * Compacts a text in place, writing one '?' for each control character.
 */
#include "report/visible_text.h"

#include <cstdint>

size_t ShowControlsVisibly(char* text, size_t length) {
  size_t kept = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      text[kept++] = '?';
    } else if (byte == 0xC2 && i + 1 < length && static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
               static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
      text[kept++] = '?';
      // Skips the pair's second byte: 41 C2 85 42 becomes "A?B", three bytes.
      ++i;
    } else {
      text[kept++] = text[i];
    }
  }
  return kept;
}
