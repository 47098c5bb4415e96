/*
 * Throws InternalFailure for broken engine invariants, so fail never returns to its caller.
 */
#include "engine/failure.h"

namespace mirbex {

[[noreturn]] [[gnu::cold]] void fail(const char* msg) { throw InternalFailure(msg); }
[[noreturn]] [[gnu::cold]] void fail(const std::string& msg) { throw InternalFailure(msg); }

}  // namespace mirbex
