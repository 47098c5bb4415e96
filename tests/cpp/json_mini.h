// Just enough JSON to read the reference vectors in tests.
#pragma once
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace json_mini {

// One node of the parsed tree. `kind` says which payload field is filled; the default Null is what
// a `null` literal leaves.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    double num = 0;
    // Kept beside `num` so that as_u64 can read integers a double would round, such as
    // 9007199254740993 (2^53 + 1).
    std::string text;  // number text or string
    bool boolean = false;
    std::vector<Value> items;
    std::map<std::string, Value> fields;

    // at() throws std::out_of_range for a missing key, so a test stops instead of reading an empty
    // value.
    const Value& operator[](const std::string& k) const { return fields.at(k); }
    const Value& operator[](size_t i) const { return items.at(i); }
    size_t size() const { return kind == Array ? items.size() : fields.size(); }
    unsigned long long as_u64() const { return std::strtoull(text.c_str(), nullptr, 10); }
    double as_double() const { return num; }
};

class Parser {
public:
    explicit Parser(std::string s) : s_(std::move(s)) {}
    Value parse() { Value v = value(); return v; }

private:
    void ws() { while (i_ < s_.size() && isspace(static_cast<unsigned char>(s_[i_]))) ++i_; }
    Value value() {
        ws();
        Value v;
        char c = s_.at(i_);
        if (c == '{') {
            v.kind = Value::Object; ++i_; ws();
            // An empty object returns here because the loop below begins by reading a key.
            if (s_[i_] == '}') { ++i_; return v; }
            for (;;) {
                ws(); std::string k = str(); ws(); ++i_;  // ':'
                v.fields[k] = value(); ws();
                // Consumes the character after the member, comma or brace; the brace ends the
                // loop. In {"a":1,"b":2} the comma leads on to the second key.
                if (s_[i_++] == '}') break;
            }
        } else if (c == '[') {
            v.kind = Value::Array; ++i_; ws();
            if (s_[i_] == ']') { ++i_; return v; }
            for (;;) {
                v.items.push_back(value()); ws();
                if (s_[i_++] == ']') break;
            }
        } else if (c == '"') {
            v.kind = Value::String; v.text = str();
        } else if (s_.compare(i_, 4, "true") == 0) { v.kind = Value::Bool; v.boolean = true; i_ += 4; }
        else if (s_.compare(i_, 5, "false") == 0) { v.kind = Value::Bool; i_ += 5; }
        else if (s_.compare(i_, 4, "null") == 0) { i_ += 4; }
        else {
            // Takes the longest run of number characters and leaves i_ just past it: from
            // `-1.5e3,` it keeps `-1.5e3` and stops at the comma.
            size_t j = i_;
            while (j < s_.size() && (isdigit(static_cast<unsigned char>(s_[j])) || strchr("+-.eE", s_[j]))) ++j;
            v.kind = Value::Number; v.text = s_.substr(i_, j - i_); v.num = std::strtod(v.text.c_str(), nullptr);
            i_ = j;
        }
        return v;
    }
    std::string str() {
        std::string out; ++i_;
        while (s_[i_] != '"') {
            // After a backslash, n gives a newline and a quote or backslash stands for itself, so
            // an escaped quote does not end the string.
            if (s_[i_] == '\\') { ++i_; out += s_[i_] == 'n' ? '\n' : s_[i_]; ++i_; }
            else out += s_[i_++];
        }
        ++i_;
        return out;
    }
    std::string s_;
    size_t i_ = 0;
};

inline Value load(const std::string& path) {
    std::ifstream f(path);
    if (!f) throw std::runtime_error("cannot open " + path);
    std::stringstream ss; ss << f.rdbuf();
    return Parser(ss.str()).parse();
}

}  // namespace json_mini
