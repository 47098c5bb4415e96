// The process-wide cache of play-generator models: one shared, read-only copy of the
// weights per path text for the life of the process.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "playgen/infer.h"

namespace mirbex {

// The cached model for exactly this path text, or loads, validates and caches it.
// The error is "{path}: {reason}".
std::expected<std::shared_ptr<const PlaygenModel>, std::string> playgen_model(const std::string& path);


}  // namespace mirbex
