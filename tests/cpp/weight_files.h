// Test fixtures that write weight files of known values into a private temporary directory.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace weight_files {

// A fresh directory under /tmp, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/mirbex_nn_XXXXXX";
        const char* d = mkdtemp(tmpl);
        dir_ = d ? d : "/tmp";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

inline void write_bytes(const std::string& path, const void* data, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (n) std::fwrite(data, 1, n, f);
    std::fclose(f);
}

// Little-endian floats back to back, as the networks read them.
inline std::string write_floats(const std::string& path, const std::vector<float>& v) {
    write_bytes(path, v.data(), v.size() * sizeof(float));
    return path;
}

// Appends tensors in file order.
struct Floats {
    std::vector<float> v;
    Floats& fill(size_t n, float x) {
        v.insert(v.end(), n, x);
        return *this;
    }
    Floats& list(std::initializer_list<float> xs) {
        v.insert(v.end(), xs);
        return *this;
    }
    template <class F>
    Floats& gen(size_t n, F f) {
        for (size_t i = 0; i < n; ++i) v.push_back(f(i));
        return *this;
    }
};

// Deterministic floats in [-1, 1) (a 64-bit LCG; the high bits give 24-bit fractions).
class Lcg {
public:
    explicit Lcg(uint64_t seed) : s_(seed * 2 + 1) {}
    float next() {
        s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(static_cast<int32_t>(s_ >> 40) - (1 << 23)) / static_cast<float>(1 << 23);
    }
    std::vector<float> many(size_t n) {
        std::vector<float> v(n);
        for (auto& x : v) x = next();
        return v;
    }

private:
    uint64_t s_;
};

}  // namespace weight_files
