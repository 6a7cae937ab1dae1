// The continuation token that ZOXReadEntries keeps in a read position's State: it names the view
// index handle, the index behind it (a nonce, since a handle's value can come round again) and
// the walk the position belongs to, and a checksum tells it from bytes it never wrote. Plain
// functions over the caller's position.
#pragma once

#include <cstdint>

#include "client/types.h"

namespace client {

void WriteReadToken(ViewIndexHandle handle, uint32_t nonce, uint32_t walk, EntryPosition* position);
// True only for a token that WriteReadToken wrote with these same three values.
bool ReadTokenMatches(ViewIndexHandle handle, uint32_t nonce, uint32_t walk,
                      const EntryPosition& position);

}  // namespace client
