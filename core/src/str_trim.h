// The bounds that TLIBCStrTrimSpace keeps of a text, for readers that trim in place.
#pragma once

#include <cstddef>

namespace tlibc_detail {

struct TrimBounds {
    size_t begin;
    size_t end;  // one past the last byte kept
};

// Blanks (space, tab, CR, LF) off both ends of the first len bytes, then one
// pair of enclosing double quotes.
TrimBounds TrimSpaceBounds(const char *text, size_t len);

// Whether that trim keeps all len bytes: a text a reader gives back as it
// was written.
bool TrimKeepsWhole(const char *text, size_t len);

}  // namespace tlibc_detail
