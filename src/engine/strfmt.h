// A small "{}" formatter (g++ 12 has no <format>): each "{}" takes the next argument,
// "{{" and "}}" are literal braces.
#pragma once
#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace mirbex {

namespace strfmt_detail {
inline void put(std::string& out, std::string_view v) { out += v; }
// Needed for string literals: without it a char pointer would prefer the built-in conversion to
// bool and print "true".
inline void put(std::string& out, const char* v) { out += v; }
inline void put(std::string& out, const std::string& v) { out += v; }
inline void put(std::string& out, char v) { out += v; }
inline void put(std::string& out, bool v) { out += v ? "true" : "false"; }
// bool and char have their own overloads above; uint8_t still lands here and prints as a number,
// not as a character.
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
void put(std::string& out, T v) {
    // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
    // room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}
template <std::floating_point T>
void put(std::string& out, T v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// End of the recursion, with no arguments left: doubled braces still collapse, and a surplus "{}"
// is copied as it stands.
inline void format_rest(std::string& out, std::string_view f) {
    for (size_t i = 0; i < f.size(); ++i) {
        if ((f[i] == '{' || f[i] == '}') && i + 1 < f.size() && f[i + 1] == f[i]) ++i;
        out += f[i];
    }
}

template <class A, class... R>
void format_rest(std::string& out, std::string_view f, const A& a, const R&... r) {
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '{' && i + 1 < f.size() && f[i + 1] == '}') {
            put(out, a);
            // Only the rest of the format is scanned, so braces inside an argument's text stay
            // untouched. Arguments left over when no "{}" remains are dropped.
            format_rest(out, f.substr(i + 2), r...);
            return;
        }
        if ((f[i] == '{' || f[i] == '}') && i + 1 < f.size() && f[i + 1] == f[i]) ++i;
        out += f[i];
    }
}
}  // namespace strfmt_detail

template <class... A>
std::string strfmt(std::string_view f, const A&... a) {
    std::string out;
    out.reserve(f.size() + 16);
    strfmt_detail::format_rest(out, f, a...);
    return out;
}

}  // namespace mirbex
