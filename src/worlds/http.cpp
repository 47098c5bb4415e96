/*
 * Carries out one HTTP exchange over a plain TCP socket with blocking calls and returns the body
 * of a 2xx answer as text. http_request reduces the base to an authority, resolves it, tries the
 * addresses in turn, sends a request that asks the peer to close, and reads until it does. Only
 * then is the collected answer split into head and body, and a chunked body goes through dechunk.
 * Failures come back as world-source errors that carry the base URL. No connection or other state
 * outlives a call.
 */
#include "worlds/http.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/strfmt.h"

namespace mirbex {

namespace http_detail {

std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return strfmt("{} (os error {})", msg, err);
}

std::expected<std::string, UrlError> authority_of(std::string_view base) {
    constexpr std::string_view scheme = "http://";
    if (!base.starts_with(scheme)) return std::unexpected(UrlError::Scheme);
    std::string_view rest = base.substr(scheme.size());
    // Without a '/' find gives npos and substr takes the whole remainder. Any path in the base is
    // dropped here, since the request path is passed separately.
    std::string auth(rest.substr(0, rest.find('/')));
    if (auth.empty()) return std::unexpected(UrlError::NoHost);
    // A bracketed IPv6 address always holds ':', so it needs its own test for a missing port.
    const bool bare_v6 = auth.front() == '[' && auth.back() == ']';
    // Every authority leaves here with a port, which resolve relies on: "box" becomes "box:80",
    // while "box:8080" stays as it is.
    if (auth.find(':') == std::string::npos || bare_v6) auth += ":80";
    return auth;
}

std::string request_text(std::string_view method, std::string_view path, std::string_view authority,
                         std::optional<std::string_view> body) {
    // Connection: close is what lets http_request treat the end of the stream as the end of the
    // answer. With a kept-alive connection its read loop would wait until the receive time-out.
    std::string req = strfmt("{} {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n", method, path, authority);
    // An empty body still announces a length of 0; only an absent one leaves both headers out.
    if (body) req += strfmt("Content-Type: application/json\r\nContent-Length: {}\r\n", body->size());
    req += "\r\n";
    if (body) req += *body;
    return req;
}

std::string utf8_lossy(std::string_view s) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // need is the number of continuation bytes. It stays 0 for bytes that cannot start a
        // character: stray continuations, 0xC0, 0xC1 and 0xF5 upwards. The narrowed second-byte
        // bounds shut out overlong forms, surrogates and values above U+10FFFF.
        unsigned need = 0;
        uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b == 0xE0) { need = 2; lo = 0xA0; }
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
        else if (b == 0xED) { need = 2; hi = 0x9F; }
        else if (b == 0xF0) { need = 3; lo = 0x90; }
        else if (b >= 0xF1 && b <= 0xF3) need = 3;
        else if (b == 0xF4) { need = 3; hi = 0x8F; }
        if (need == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        // j stops at the first byte that does not fit, and decoding resumes there, so that byte is
        // not swallowed. For E2 82 41, E2 needs two more bytes, 82 fits and 41 does not: one
        // replacement is written and 41 is then read as 'A'.
        size_t j = i + 1;
        unsigned got = 0;
        while (got < need && j < n) {
            const uint8_t c = static_cast<uint8_t>(s[j]);
            const bool ok = got == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++j;
            ++got;
        }
        if (got == need) out.append(s.substr(i, j - i));
        else out += REPLACEMENT;  // the maximal valid prefix becomes one replacement
        i = j;
    }
    return out;
}

}  // namespace http_detail

namespace {

using namespace http_detail;

// Byte length of the Unicode white-space character at s[i], 0 when there is none.
size_t space_at(std::string_view s, size_t i) {
    // Reading past the end yields 0, which matches none of the patterns below, so a sequence cut
    // off at the end of s is simply not white space.
    const auto at = [&](size_t k) { return k < s.size() ? static_cast<uint8_t>(s[k]) : 0; };
    const uint8_t b = at(i);
    if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
    if (b == 0xC2 && (at(i + 1) == 0x85 || at(i + 1) == 0xA0)) return 2;
    if (b == 0xE1 && at(i + 1) == 0x9A && at(i + 2) == 0x80) return 3;
    if (b == 0xE2 && at(i + 1) == 0x80) {
        const uint8_t c = at(i + 2);
        if ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) return 3;
    }
    if (b == 0xE2 && at(i + 1) == 0x81 && at(i + 2) == 0x9F) return 3;
    if (b == 0xE3 && at(i + 1) == 0x80 && at(i + 2) == 0x80) return 3;
    return 0;
}

// Length of the (possibly invalid) UTF-8 character at s[i], at least 1 and within s.
size_t char_len(std::string_view s, size_t i) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    // A stray continuation byte counts as one, so the callers' loops advance even on invalid text.
    size_t len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return std::min(len, s.size() - i);
}

}  // namespace

std::string_view http_detail::trim_space(std::string_view s) {
    // start == s.size() means that no visible character has been found yet. end moves only past
    // visible characters, so inner spaces are kept and trailing ones fall outside the result.
    size_t i = 0, start = s.size(), end = 0;
    while (i < s.size()) {
        if (size_t w = space_at(s, i)) {
            i += w;
            continue;
        }
        if (start == s.size()) start = i;
        i += char_len(s, i);
        end = i;
    }
    return start < end ? s.substr(start, end - start) : std::string_view{};
}

namespace {

// The first `want` white-space separated words of s.
std::vector<std::string_view> words(std::string_view s, size_t want) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size() && out.size() < want) {
        if (size_t w = space_at(s, i)) {
            i += w;
            continue;
        }
        // The word starts on a character already known not to be a space, so it holds at least one
        // byte and the outer loop makes progress.
        const size_t start = i;
        while (i < s.size() && !space_at(s, i)) i += char_len(s, i);
        out.push_back(s.substr(start, i - start));
    }
    return out;
}

// A run of decimal digits no larger than max, without overflow.
std::optional<uint64_t> parse_decimal(std::string_view s, uint64_t max) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const unsigned d = ch - '0';
        // The test is v * 10 + d > max rearranged so that nothing can wrap. With max 65535 and v
        // 6553, d = 5 gives a limit of 6553 and passes, while d = 6 gives 6552 and is refused. max
        // must be at least 9, or max - d itself would wrap.
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Sole owner of a descriptor, with -1 for none. Moving out leaves -1 behind, so the descriptor is
// closed once. Move assignment swaps, which means the previously held descriptor closes when the
// source object is destroyed.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// sockaddr_storage has room for either family; len records the size of the one actually stored,
// which connect needs.
struct Address {
    sockaddr_storage addr{};
    socklen_t len = 0;
};

Address v4_address(const in_addr& a, uint16_t port) {
    Address out;
    auto* sin = reinterpret_cast<sockaddr_in*>(&out.addr);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    sin->sin_addr = a;
    out.len = sizeof(sockaddr_in);
    return out;
}

Address v6_address(const in6_addr& a, uint16_t port) {
    Address out;
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out.addr);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    sin6->sin6_addr = a;
    out.len = sizeof(sockaddr_in6);
    return out;
}

// The addresses to try for an authority "host:port", in the resolver's order; the error text
// otherwise.
std::expected<std::vector<Address>, std::string> resolve(const std::string& auth) {
    // The last colon is the one before the port; a bracketed IPv6 host contains earlier ones.
    const size_t colon = auth.rfind(':');  // authority_of guarantees one
    std::string host = auth.substr(0, colon);
    const auto port = parse_decimal(std::string_view(auth).substr(colon + 1), 65535);
    if (!port) return std::unexpected(std::string("invalid port value"));
    const uint16_t p = static_cast<uint16_t>(*port);
    // Every address test below reads the host as a C string, which would stop at the NUL.
    if (host.find('\0') != std::string::npos) return std::unexpected(std::string("host name holds a NUL byte"));

    // Numeric hosts return early without a resolver lookup. Brackets are stripped first because
    // inet_pton does not accept them, and a bracketed text that is not a numeric address goes on
    // to getaddrinfo without them.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        in6_addr a6{};
        if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return std::vector<Address>{v6_address(a6, p)};
    } else {
        in_addr a4{};
        if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return std::vector<Address>{v4_address(a4, p)};
    }

    // The stream hint keeps the resolver from listing an address once for each socket type. No
    // service is passed, so the port is filled in while the results are copied.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
        if (rc == EAI_SYSTEM) return std::unexpected(os_error_text(errno));
        return std::unexpected(strfmt("failed to resolve '{}': {}", host, gai_strerror(rc)));
    }
    std::vector<Address> out;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in))
            out.push_back(v4_address(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, p));
        else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6))
            out.push_back(v6_address(reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, p));
    }
    // The entries were copied by value into out, so the resolver's list can go before returning.
    freeaddrinfo(res);
    return out;
}

// A blocking connect; an interrupted one is waited for rather than restarted (a second
// connect on the same socket would report EALREADY).
int connect_blocking(int fd, const Address& a) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0) return 0;
    if (errno != EINTR) return errno;
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR) return errno;
    // Poll reports the socket as writable after a failed connect too; SO_ERROR tells the two
    // apart, being 0 on success.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

std::expected<Fd, std::string> open_connection(const std::string& auth) {
    auto addrs = resolve(auth);
    if (!addrs) return std::unexpected(addrs.error());
    if (addrs->empty()) return std::unexpected(std::string("could not resolve to any addresses"));
    // Only the error of the last address tried is reported when none connects.
    int last = 0;
    for (const Address& a : *addrs) {
        // Scoped to one pass, so a failed attempt closes its socket before the next address is
        // tried.
        Fd fd(::socket(a.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.fd < 0) {
            last = errno;
            continue;
        }
        const int err = connect_blocking(fd.fd, a);
        if (err == 0) return fd;
        last = err;
    }
    return std::unexpected(os_error_text(last));
}

}  // namespace

AgentResult<std::string> http_request(std::string_view base, std::string_view method, std::string_view path,
                                      std::optional<std::string_view> body, std::chrono::milliseconds timeout) {
    const auto fail_with = [&](std::string_view what) {
        return std::unexpected(AgentError::world_source(strfmt("{}{}: {}", base, path, what)));
    };
    // Like fail_with, but names the step that failed ahead of the error text.
    const auto stage = [&](std::string_view name, const std::string& err) {
        return std::unexpected(AgentError::world_source(strfmt("{}{}: {}: {}", base, path, name, err)));
    };

    const auto auth = authority_of(base);
    if (!auth) {
        if (auth.error() == UrlError::Scheme)
            return std::unexpected(AgentError::world_source(strfmt("unsupported URL scheme: {}", base)));
        return std::unexpected(AgentError::world_source(strfmt("no host in URL: {}", base)));
    }

    auto conn = open_connection(*auth);
    if (!conn) return stage("connect", conn.error());
    // Borrowed from conn, which closes it on every return below.
    const int fd = conn->fd;

    // A zero time-out would mean "wait forever" to the socket layer: refuse it.
    if (timeout.count() <= 0) return stage("set timeout", os_error_text(EINVAL));
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. The limit applies to
    // each send or receive call, so a transfer that keeps moving may take longer in total.
    const auto ms = static_cast<uint64_t>(timeout.count());
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0)
        return stage("set timeout", os_error_text(errno));

    const std::string req = request_text(method, path, *auth, body);
    // send may accept only part of the request, so off tracks what has gone out and the loop
    // continues from there.
    size_t off = 0;
    while (off < req.size()) {
        // MSG_NOSIGNAL: a peer that hung up must not kill the process with SIGPIPE.
        const ssize_t r = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            return stage("write", os_error_text(errno));
        }
        // Without this return, a call that accepts nothing would leave off unchanged and the loop
        // would spin.
        if (r == 0) return stage("write", "the connection accepted no bytes");
        off += static_cast<size_t>(r);
    }

    std::string raw;
    char buf[65536];
    for (;;) {
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return stage("read", os_error_text(errno));
        }
        // Zero means the peer has closed its side, which ends the answer.
        if (r == 0) break;
        // raw never grows past the limit, so the subtraction cannot wrap, and the check comes
        // before the append so that an oversized answer is not stored.
        if (static_cast<size_t>(r) > HTTP_MAX_ANSWER_BYTES - raw.size())
            return stage("read", strfmt("answer longer than {} bytes", HTTP_MAX_ANSWER_BYTES));
        raw.append(buf, static_cast<size_t>(r));
    }

    // ASCII bytes pass through the conversion unchanged, so the header separators can still be
    // found in the converted text.
    const std::string text = utf8_lossy(raw);
    const size_t sep = text.find("\r\n\r\n");
    if (sep == std::string::npos) return fail_with("truncated response");
    const std::string_view head = std::string_view(text).substr(0, sep);
    const std::string_view rest = std::string_view(text).substr(sep + 4);

    // The second word of the head is the status: "HTTP/1.1 204 No Content" gives 204. The first
    // word is not examined.
    const auto w = words(head, 2);
    const auto status = w.size() == 2 ? parse_decimal(w[1], 65535) : std::nullopt;
    if (!status) return fail_with("no status line");
    // Redirects are not followed; a 3xx status is an error like 4xx or 5xx.
    if (*status < 200 || *status > 299) return fail_with(strfmt("HTTP {}", *status));

    // Header names are case-insensitive, so the search runs on a lowercased copy of the head. The
    // body keeps its case.
    std::string lower(head);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.find("transfer-encoding: chunked") != std::string::npos) {
        auto decoded = dechunk(rest);
        if (!decoded) return fail_with("chunked response is malformed");
        return std::move(*decoded);
    }
    return std::string(rest);
}

// Each pass decodes one size line and its data. "3\r\nabc\r\n0\r\n" reads size 3, appends "abc",
// skips the CRLF, then meets size 0 and returns "abc". Input that ends before a zero-size chunk
// gives nullopt, so a body cut short is not taken for a complete one.
std::optional<std::string> dechunk(std::string_view body) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t eol = body.find("\r\n", pos);
        if (eol == std::string_view::npos) return std::nullopt;
        std::string_view line = body.substr(pos, eol - pos);
        // Anything after ';' is a chunk extension and is dropped; without one, find gives npos and
        // the whole line stays.
        line = trim_space(line.substr(0, line.find(';')));
        if (line.starts_with('+')) line.remove_prefix(1);
        if (line.empty()) return std::nullopt;
        uint64_t size = 0;
        for (char ch : line) {
            unsigned d;
            if (ch >= '0' && ch <= '9') d = ch - '0';
            else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
            else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
            else return std::nullopt;
            // The top four bits must be clear before the shift, or they would be lost and a huge
            // size would look small. "1a" goes from 1 to 1 * 16 + 10 = 26.
            if (size > (UINT64_MAX >> 4)) return std::nullopt;  // more than 64 bits
            size = size << 4 | d;
        }
        pos = eol + 2;
        if (size == 0) return out;  // trailers are ignored
        // pos lies just past a CRLF found inside body, so the subtraction cannot wrap, whereas pos
        // + size could.
        if (size > body.size() - pos) return std::nullopt;
        out.append(body.substr(pos, static_cast<size_t>(size)));
        pos += static_cast<size_t>(size);
        if (body.size() - pos < 2) return std::nullopt;
        pos += 2;  // the chunk's closing CRLF, not examined
    }
}

}  // namespace mirbex
