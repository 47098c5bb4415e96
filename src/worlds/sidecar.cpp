/*
 * Asks a server over HTTP for possible deals and turns its answers into worlds. A deal is first
 * recorded by init_deal and then extended by observe; request_body writes that record out as JSON
 * for both POST calls. Each such call takes the next endpoint from the process-wide counter, sends
 * the body and hands the answer to parse_hands. Play worlds are then filtered against the current
 * state, while auction deals are returned as parsed. Transport and parse failures come back as
 * error values.
 */
#include "worlds/sidecar.h"

#include <charconv>
#include <cmath>

#include "engine/failure.h"
#include "engine/strfmt.h"
#include "worlds/retain.h"

namespace mirbex {

std::atomic<uint64_t> RR{0};

size_t next_endpoint_index(size_t count) {
    // Without this check a count of zero would reach the modulo below.
    if (count == 0) fail("no sidecar endpoint");
    if (count == 1) return 0;
    // With RR at 7 and three endpoints this gives index 1 and leaves RR at 8.
    return static_cast<size_t>(RR.fetch_add(1) % count);
}

std::vector<std::string> split_endpoints(std::string_view text) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        const size_t comma = text.find(',', pos);
        // On the last piece comma is npos, so the length is huge and substr cuts it at the end of
        // the text. "a/, b" gives "a" and "b".
        std::string_view piece = http_detail::trim_space(text.substr(pos, comma - pos));
        while (piece.ends_with('/')) piece.remove_suffix(1);
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    // Keeps the list non-empty, which next_endpoint relies on: text such as "," becomes its own
    // single entry.
    if (out.empty()) out.emplace_back(text);
    return out;
}

std::optional<std::vector<World>> parse_hands(std::string_view text) {
    const size_t key = text.find("\"hands\"");
    if (key == std::string_view::npos) return std::nullopt;
    const size_t open = text.find('[', key);
    if (open == std::string_view::npos) return std::nullopt;
    // Finds the bracket that closes the outer list, so nested lists are spanned. The scan starts
    // on '[', so depth is at least 1 before any ']' can lower it.
    size_t depth = 0, close = std::string_view::npos;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '[') ++depth;
        else if (text[i] == ']' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close == std::string_view::npos) return std::nullopt;

    std::vector<uint32_t> numbers;
    // Nesting is ignored here: only runs of digits count, so a flat list and a list of four-number
    // lists parse alike.
    for (size_t i = open; i < close;) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        uint64_t v = 0;
        for (; i < close && text[i] >= '0' && text[i] <= '9'; ++i) {
            const unsigned d = text[i] - '0';
            // Tested before multiplying: at v = 429496729 a next digit 5 passes, giving
            // 4294967295, while 6 lowers the limit to 429496728 and is refused.
            if (v > (UINT32_MAX - d) / 10) return std::nullopt;  // above 4294967295
            v = v * 10 + d;
        }
        numbers.push_back(static_cast<uint32_t>(v));
    }
    // An empty list passes this test and yields zero worlds, which is not an error.
    if (numbers.size() % 4 != 0) return std::nullopt;
    std::vector<World> worlds(numbers.size() / 4);
    // Number 6 goes to seat 2 of world 1.
    for (size_t i = 0; i < numbers.size(); ++i) worlds[i / 4].hands[i % 4] = numbers[i];
    return worlds;
}

std::string float_text(float v) {
    // Written as the label writer does: a NaN of either sign is "NaN".
    if (std::isnan(v)) return "NaN";
    // The shortest round-trip digits come in scientific form ("d.ddde±XX"); the fixed form of
    // to_chars would print the exact binary value of large numbers, so place the point ourselves.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (r.ec != std::errc{}) fail("float_text: buffer too small");
    const std::string_view sci(buf, r.ptr - buf);
    const size_t e = sci.find('e');
    if (e == std::string_view::npos) return std::string(sci);  // inf, nan
    std::string out;
    std::string_view mant = sci.substr(0, e);
    if (mant.starts_with('-')) {
        out += '-';
        mant.remove_prefix(1);
    }
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    int exp = 0;
    // from_chars does not accept a leading '+', so it is stepped over; a '-' is left for it to
    // read.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
    // The value is 0.DIGITS x 10^(exp + 1): the point goes after `point` digits.
    const int point = exp + 1;
    const int n = static_cast<int>(digits.size());
    // 0.05 arrives as "5e-02": digits "5", point -1, so one zero is added after "0." to give
    // "0.05".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        // 100 arrives as "1e+02": digits "1", point 3, so two zeros follow.
        out += digits;
        out.append(static_cast<size_t>(point - n), '0');
    } else {
        // 12.5 arrives as "1.25e+01": digits "125", point 2, so the text splits into "12" and "5".
        out.append(digits, 0, static_cast<size_t>(point));
        out += '.';
        out.append(digits, static_cast<size_t>(point));
    }
    return out;
}

SidecarWorldSource::SidecarWorldSource(std::string_view endpoint_text, std::chrono::milliseconds timeout,
                                       float temperature)
    : endpoints_(split_endpoints(endpoint_text)), timeout_(timeout), temperature_(temperature) {}

// Leaves the round-robin counter alone and stops at the first failure, so later endpoints are then
// not asked.
AgentResult<void> SidecarWorldSource::health_check() const {
    for (const std::string& ep : endpoints_) {
        auto r = http_request(ep, "GET", "/health", std::nullopt, timeout_);
        if (!r) return std::unexpected(std::move(r.error()));
    }
    return {};
}

// Must run before the deal's first observe, since it clears the recorded actions. The hands are
// kept as they stand at this call; observe does not update them, so requests carry these hands
// plus the action list.
void SidecarWorldSource::init_deal(const GameState& state, uint8_t) {
    dealer_ = state.dealer;
    for (unsigned s = 0; s < 4; ++s) hands_[s] = state.hands[s];
    actions_.clear();
}

void SidecarWorldSource::observe(const GameState&, uint8_t seat, uint8_t action) {
    actions_.emplace_back(seat, action);
}

std::string SidecarWorldSource::request_body(uint8_t observer, uint64_t n) const {
    std::string out = strfmt("{\"dealer\":{},\"hands\":[{},{},{},{}],\"actions\":[", unsigned{dealer_}, hands_[0],
                             hands_[1], hands_[2], hands_[3]);
    for (size_t i = 0; i < actions_.size(); ++i) {
        if (i) out += ',';
        out += strfmt("[{},{}]", unsigned{actions_[i].first}, unsigned{actions_[i].second});
    }
    out += strfmt("],\"observer\":{},\"n_worlds\":{},\"temperature\":{}}", unsigned{observer}, n,
                  float_text(temperature_));
    return out;
}

const std::string& SidecarWorldSource::next_endpoint() const {
    return endpoints_[next_endpoint_index(endpoints_.size())];
}

AgentResult<std::vector<World>> SidecarWorldSource::worlds(const GameState& state, uint8_t observer, size_t n,
                                                           RandomSource&) {
    // Called only for its check of the observer, ahead of the early return and of any request.
    seat_index(observer);
    // Asking for nothing sends no request and does not advance the rotation.
    if (n == 0) return std::vector<World>{};
    const std::string body = request_body(observer, n);
    const std::string& ep = next_endpoint();
    auto answer = http_request(ep, "POST", "/play_worlds", body, timeout_);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto found = parse_hands(*answer);
    if (!found)
        return std::unexpected(
            AgentError::world_source(strfmt("{}: malformed /play_worlds response ({} bytes)", ep, answer->size())));
    // The request described the recorded deal, but this filter compares with the hands in state
    // now. Dropped worlds are not asked for again, so fewer than n may return.
    retain_valid(*found, state, observer);
    return std::move(*found);
}

// Takes no state, so there is nothing to filter against; the caller gets every world parsed, whose
// number is not checked against n.
AgentResult<std::vector<World>> SidecarWorldSource::auction_deals(uint8_t observer, uint64_t n) const {
    const std::string body = request_body(observer, n);
    const std::string& ep = next_endpoint();
    auto answer = http_request(ep, "POST", "/auction_deals", body, timeout_);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto found = parse_hands(*answer);
    if (!found)
        return std::unexpected(AgentError::world_source(
            strfmt("{}: malformed /auction_deals response ({} bytes)", ep, answer->size())));
    return std::move(*found);
}

}  // namespace mirbex
