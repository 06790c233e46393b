// A null pointer where the library expects a text reads as the empty text:
// a service that hands on a result it did not check (the NULL of
// GetParameter for a line without '=') gets the answer for "" instead of a
// crash.
#pragma once

namespace vostrel {

inline const char *or_empty(const char *text) { return text != nullptr ? text : ""; }

}  // namespace vostrel
