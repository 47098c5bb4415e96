// A minimal HTTP/1.1 client for the sidecar server: one blocking connection per
// request, "Connection: close", the answer read to the end.
#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent/error.h"

namespace mirbex {

// Answers larger than this are refused: the server is a peer on the network.
constexpr size_t HTTP_MAX_ANSWER_BYTES = size_t{64} << 20;

// Sends `method path` to the server named by `base` ("http://host[:port][/ignored]") and returns
// the body of a 2xx answer, de-chunked when the answer says so. `timeout` bounds each read and
// each write; connecting has no time-out. Every failure is a WorldSource error.
AgentResult<std::string> http_request(std::string_view base, std::string_view method, std::string_view path,
                                      std::optional<std::string_view> body, std::chrono::milliseconds timeout);

// Decodes a chunked body; nothing when it is malformed.
std::optional<std::string> dechunk(std::string_view body);

namespace http_detail {

// The authority of `base` as sent in the Host header (":80" added when it has no port), or
// nothing when `base` is not an "http://" URL or has no host. Callers give the error texts.
enum class UrlError { Scheme, NoHost };
std::expected<std::string, UrlError> authority_of(std::string_view base);

// The exact request bytes.
std::string request_text(std::string_view method, std::string_view path, std::string_view authority,
                         std::optional<std::string_view> body);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD (maximal-subpart rule).
std::string utf8_lossy(std::string_view bytes);

// s without leading and trailing Unicode white space.
std::string_view trim_space(std::string_view s);

// "<system message> (os error N)".
std::string os_error_text(int err);

}  // namespace http_detail

}  // namespace mirbex
