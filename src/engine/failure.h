// Broken invariants inside the engine. Only the module boundary catches this;
// worker threads carry it back with std::exception_ptr.
#pragma once
#include <stdexcept>
#include <string>

namespace mirbex {

struct InternalFailure : std::runtime_error {
    explicit InternalFailure(const std::string& msg) : std::runtime_error(msg) {}
};

[[noreturn]] void fail(const char* msg);
[[noreturn]] void fail(const std::string& msg);

// Checked index: a byte that can come from outside must be below `bound`.
inline unsigned checked(unsigned v, unsigned bound, const char* what) {
    if (v >= bound) [[unlikely]]
        fail(what);
    return v;
}

}  // namespace mirbex
