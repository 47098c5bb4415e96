/*
 * Turns agent configuration text, read line by line as a small subset of TOML, into an AgentSpec,
 * and turns a spec back into a compact label. Each key line is trimmed, stripped of quotes and
 * handed to the handler for the current section. Malformed numbers fall back to a default, while
 * an unknown word for an enumerated setting or a bad schedule ends the parse with an error. A
 * playgen model named under play is held back until all lines are read, because a model under
 * worlds takes precedence.
 */
#include "agent/spec.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "engine/strfmt.h"

namespace mirbex {

namespace spec_text {

namespace {

// Takes a decoded code point, not a byte: U+00A0 and the wider spaces occupy two or three bytes in
// UTF-8.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Continuation bytes have the bit pattern 10xxxxxx.
bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the code point starting at s[i]; n receives its length. Malformed bytes decode as
// themselves with length 1 so that trimming never loops or reads past the end.
char32_t decode_at(std::string_view s, size_t i, size_t& n) {
    auto b0 = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
    // 0xE, so three. A stray continuation byte matches no pattern and gives 0.
    size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        n = 1;
        // The replacement character is not a space, so trimming stops at malformed input instead
        // of removing it.
        return 0xFFFD;
    }
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if (!is_cont(b)) {
            n = 1;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 80 83 starts at 0x2, becomes 0x80, then 0x2003,
        // an em space.
        c = (c << 6) | (b & 0x3F);
    }
    n = len;
    return c;
}

// Stricter than decode_at(), which accepts any well-shaped sequence; the extra range checks
// reject, for example, C0 AF, a two-byte spelling of '/'.
bool utf8_ok(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto b0 = static_cast<unsigned char>(s[i]);
        size_t n;
        char32_t c = decode_at(s, i, n);
        if (b0 >= 0x80) {
            // A real U+FFFD in the text is three bytes long, so only the length of 1 marks a
            // decoding failure.
            if (c == 0xFFFD && n == 1) return false;
            // Overlong forms, surrogates and values past U+10FFFF.
            if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000) ||
                (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
                return false;
        }
        i += n;
    }
    return true;
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool valid_utf8(std::string_view s) { return utf8_ok(s); }

// Returns a view into s, so the caller's buffer must outlive the result. Text made up only of
// spaces gives an empty view.
std::string_view trim(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        size_t n;
        if (!is_unicode_space(decode_at(s, b, n))) break;
        b += n;
    }
    size_t e = s.size();
    while (e > b) {
        // Finds the start of the last character by stepping back over at most three continuation
        // bytes. For 61 C2 A0, e is 3 and start moves from 2 to 1, where C2 A0 decodes as a
        // no-break space, so e becomes 1.
        size_t start = e - 1;
        while (start > b && is_cont(static_cast<unsigned char>(s[start])) && e - start < 4) --start;
        size_t n;
        char32_t c = decode_at(s, start, n);
        // The decoded character must end exactly at e; otherwise the tail is malformed and has to
        // stay.
        if (start + n != e || !is_unicode_space(c)) break;
        e = start;
    }
    return s.substr(b, e - b);
}

// Accepts one optional '+' and decimal digits, nothing else: an empty string, a lone '+', a minus
// sign or inner spaces give nullopt.
std::optional<uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checking after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit sum cannot wrap. 4294967295 passes and 4294967296 is refused.
        if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

// Checks the whole text against its own grammar before converting, so trailing characters make it
// fail instead of being ignored. Values too large or too small become infinity or zero rather than
// nullopt.
std::optional<float> parse_f32(std::string_view s) {
    bool neg = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    // The words are matched in any letter case, and only in full.
    if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
        return neg ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    if (ascii_iequals(body, "nan"))
        return neg ? -std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::quiet_NaN();

    // Digits [ '.' digits ] [ e|E sign? digits ], with at least one mantissa digit.
    size_t i = 0;
    // The digit counts and frac_start are kept because the range handling below needs the position
    // of the first significant digit.
    size_t int_digits = 0, frac_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
    size_t frac_start = i;
    if (i < body.size() && body[i] == '.') {
        ++i;
        frac_start = i;
        while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
    }
    // Both "5." and ".5" pass, but a lone "." does not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    bool exp_neg = false;
    int64_t exp = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            exp_neg = body[i] == '-';
            ++i;
        }
        size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) {
            if (exp < 1'000'000'000) exp = exp * 10 + (body[i] - '0');  // saturates: far out of range anyway
            ++i, ++exp_digits;
        }
        // An exponent marker needs digits after it, so "1e" and "1e+" are refused.
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;

    // from_chars takes no leading '+'; give it the sign-less body and apply the sign after.
    float v = 0.0f;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // from_chars reports overflow and underflow with the same code and leaves v unchanged, so the
    // direction has to be worked out here.
    if (r.ec == std::errc::result_out_of_range) {
        // Out of the float's range: decide between overflow and underflow from the decimal
        // magnitude of the first significant digit.
        int64_t mag = 0;
        bool found = false;
        for (size_t k = 0; k < int_digits; ++k) {
            if (body[k] != '0') {
                // The power of ten of the leading digit: in "250e40" it is 2, and adding the
                // exponent gives 42, hence infinity.
                mag = static_cast<int64_t>(int_digits - k) - 1;
                found = true;
                break;
            }
        }
        if (!found) {
            for (size_t k = 0; k < frac_digits; ++k) {
                if (body[frac_start + k] != '0') {
                    // Leading zeros after the point lower the power: "0.001e-50" gives -3, then
                    // -53, hence zero.
                    mag = -static_cast<int64_t>(k) - 1;
                    found = true;
                    break;
                }
            }
        }
        // A mantissa of zeros stays zero whatever its exponent.
        if (!found) {
            v = 0.0f;
        } else {
            mag += exp_neg ? -exp : exp;
            v = mag >= 0 ? std::numeric_limits<float>::infinity() : 0.0f;
        }
    } else if (r.ec != std::errc{} || r.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    // Negating at the end also keeps the sign of zero, so "-0" gives negative zero.
    return neg ? -v : v;
}

// Prints the fewest digits that read back as the same float, without an exponent, so 0.8f appears
// as 0.8 and not as its longer exact expansion.
std::string shortest_fixed(float v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Shortest round-trip digits come from the scientific form; lay them out without exponent.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    std::string out;
    if (!sci.empty() && sci[0] == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    size_t epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    int exp = 0;
    // from_chars rejects a leading '+', which to_chars writes for exponents of zero and above, so
    // it is skipped; a '-' is read as part of the number.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
    int nd = static_cast<int>(digits.size());
    if (digits == "0") {
        out += '0';
    } else if (exp >= nd - 1) {
        // All digits lie before the point: 1500 arrives as digits "15" with exponent 3, so two
        // zeros are appended.
        out += digits;
        out.append(static_cast<size_t>(exp - (nd - 1)), '0');
    } else if (exp >= 0) {
        // The point falls inside the digits: "15" with exponent 0 becomes 1.5.
        out += digits.substr(0, static_cast<size_t>(exp + 1));
        out += '.';
        out += digits.substr(static_cast<size_t>(exp + 1));
    } else {
        // The value is below one: "5" with exponent -2 gets one zero after the point and becomes
        // 0.05.
        out += "0.";
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
    }
    return out;
}

}  // namespace spec_text

namespace {

using spec_text::parse_f32;
using spec_text::parse_u32;
using spec_text::trim;

using Applied = std::expected<void, AgentError>;

// The default replaces only text that does not parse, such as "-1" or "abc"; a written 0 is kept.
uint32_t u32_or(std::string_view v, uint32_t dflt) { return parse_u32(v).value_or(dflt); }
float f32_or(std::string_view v, float dflt) { return parse_f32(v).value_or(dflt); }
// Only the exact lower-case word counts, so "True" and "1" read as false.
bool as_bool(std::string_view v) { return v == "true"; }

// Reads a comma-separated list and assigns out only after every check has passed. An empty piece,
// as left by a trailing comma or an empty value, is an error.
Applied parse_schedule(std::string_view value, std::optional<DetsSchedule>& out) {
    std::vector<uint32_t> vals;
    size_t start = 0;
    while (true) {
        size_t comma = value.find(',', start);
        std::string_view piece =
            trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        auto n = parse_u32(piece);
        if (!n)
            return std::unexpected(AgentError::config(
                strfmt("play.dets_schedule: {}", strfmt("« {} » n'est pas un entier", piece))));
        vals.push_back(*n);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (vals.size() > 8)
        return std::unexpected(AgentError::config(
            strfmt("play.dets_schedule: {}", strfmt("{} valeurs pour 8 échelons au plus", vals.size()))));
    for (uint32_t v : vals)
        if (v == 0)
            return std::unexpected(
                AgentError::config("play.dets_schedule: un échelon à zéro ne chercherait aucun monde"));
    DetsSchedule table{};
    // The first value applies with 8 cards in hand, the next with 7, ...; the last one repeats.
    for (size_t k = 0; k < 8; ++k) table[8 - k] = vals[k < vals.size() ? k : vals.size() - 1];
    out = table;
    return {};
}

// Unknown keys fall through and are ignored. switch_at keeps the low eight bits, so 261 becomes 5.
// playgen_temp writes the same field as temperature under worlds, so whichever line comes later
// wins; playgen_model goes to a separate output because its effect depends on the worlds section.
Applied apply_play(AgentSpec& s, std::string_view key, std::string_view v,
                   std::optional<std::string>& playgen_model) {
    if (key == "method") s.method = std::string(v);
    else if (key == "model") s.model = std::string(v);
    else if (key == "time_ms") s.time_ms = u32_or(v, 0);
    else if (key == "determinizations") s.determinizations = u32_or(v, 20);
    else if (key == "dets_schedule") return parse_schedule(v, s.dets_schedule);
    else if (key == "oracle_iters") s.oracle_iters = u32_or(v, 2000);
    else if (key == "tiebreak") s.tiebreak = std::string(v);
    else if (key == "residual") s.residual = as_bool(v);
    else if (key == "parallel") s.parallel = as_bool(v);
    else if (key == "switch_at") s.switch_at = static_cast<uint8_t>(u32_or(v, 5) & 0xFF);
    else if (key == "objective") {
        // Each objective has a short alias. Other words are refused, so a typo cannot silently
        // select a different goal.
        if (v == "deal_score" || v == "score") s.objective = PlayObjective::DealScore;
        else if (v == "card_points" || v == "cards") s.objective = PlayObjective::CardPoints;
        else
            return std::unexpected(AgentError::config(
                strfmt("unknown play objective '{}' (expected 'deal_score' or 'card_points')", v)));
    }
    else if (key == "max_worlds") s.max_worlds = u32_or(v, 0);
    else if (key == "min_worlds") s.min_worlds = u32_or(v, 0);
    else if (key == "cred_alpha") s.cred_alpha = f32_or(v, 0.0f);
    else if (key == "belief_frac") s.belief_frac = f32_or(v, 1.0f);
    else if (key == "dominance_factor") s.dominance_factor = f32_or(v, 1.0f);
    else if (key == "early_termination") s.early_termination = as_bool(v);
    else if (key == "cred_bid_model") s.cred_bid_model = std::string(v);
    else if (key == "cred_play_model") s.cred_play_model = std::string(v);
    else if (key == "playgen_model") playgen_model = std::string(v);
    else if (key == "playgen_temp") s.worlds.temperature = f32_or(v, 0.8f);
    return {};
}

// Follows the same rules as apply_play(): unknown keys are ignored, bad numbers take the default
// beside them, and only enumerated words can fail.
Applied apply_bid(BidSpec& b, std::string_view key, std::string_view v) {
    if (key == "strategy") b.strategy = std::string(v);
    else if (key == "model") b.model = std::string(v);
    else if (key == "play_model") b.play_model = std::string(v);
    else if (key == "hidden") b.hidden = u32_or(v, 256);
    else if (key == "penalty") b.penalty = f32_or(v, 0.0f);
    else if (key == "temperature") b.temperature = f32_or(v, 0.0f);
    else if (key == "score_aware") b.score_aware = as_bool(v);
    else if (key == "canonical") b.canonical = as_bool(v);
    else if (key == "sims") b.sims = u32_or(v, 20);
    else if (key == "time_ms") b.time_ms = u32_or(v, 0);
    else if (key == "candidates") b.candidates = u32_or(v, 5);
    else if (key == "candidate_mode") {
        // Three spellings select the same mode.
        if (v == "probe" || v == "around" || v == "sondage") b.candidate_mode = CandidateMode::Probe;
        else if (v == "top") b.candidate_mode = CandidateMode::Top;
        else
            return std::unexpected(AgentError::config(
                strfmt("unknown bid candidate_mode '{}' (expected 'probe' or 'top')", v)));
    }
    else if (key == "objective") {
        if (v == "margin" || v == "score") b.objective = BidObjective::Margin;
        else if (v == "winrate" || v == "win") b.objective = BidObjective::Winrate;
        else
            return std::unexpected(AgentError::config(
                strfmt("unknown bid objective '{}' (expected 'margin' or 'winrate')", v)));
    }
    else if (key == "parallel") b.parallel = as_bool(v);
    else if (key == "play_residual") b.play_residual = as_bool(v);
    return {};
}

Applied apply_worlds(WorldsSpec& w, std::string_view key, std::string_view v) {
    if (key == "source") {
        // Aliases collapse to three kinds here, so later code and labels deal only with the
        // enumerators.
        if (v == "sidecar" || v == "gpu") w.source = WorldSourceKind::Sidecar;
        else if (v == "playgen" || v == "local" || v == "cpu") w.source = WorldSourceKind::Playgen;
        else if (v == "uniform" || v == "none") w.source = WorldSourceKind::Uniform;
        else
            return std::unexpected(
                AgentError::config(strfmt("unknown world source '{}' (sidecar|playgen|uniform)", v)));
    }
    else if (key == "url") w.url = std::string(v);
    else if (key == "model") w.model = std::string(v);
    else if (key == "batch") w.batch = u32_or(v, 128);
    else if (key == "timeout_ms") w.timeout = std::chrono::milliseconds(u32_or(v, 6000));
    else if (key == "temperature") w.temperature = f32_or(v, 0.8f);
    else if (key == "fallback") {
        if (v == "strict") w.fallback = WorldFallback::Strict;
        else if (v == "uniform") w.fallback = WorldFallback::Uniform;
        else return std::unexpected(AgentError::config(strfmt("unknown fallback '{}' (strict|uniform)", v)));
    }
    return {};
}

// The value after '=': trimmed, then every double quote at either end removed.
std::string_view strip_value(std::string_view v) {
    // Trimming comes first so that the quotes sit at the very ends. Spaces inside the quotes
    // survive, and no escape sequences are interpreted.
    v = trim(v);
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return v;
}

const char* world_suffix(WorldSourceKind k) {
    switch (k) {
        case WorldSourceKind::Sidecar: return "+pg";
        case WorldSourceKind::Playgen: return "+pgcpu";
        case WorldSourceKind::Uniform: return "+unif";
    }
    return "";
}

// Path components as a normalising walker sees them: repeated and trailing separators vanish,
// and "." survives only as the first component of a relative path.
enum class CompKind { Root, Cur, Parent, Normal };
struct Comp {
    CompKind kind;
    std::string_view text;
};

// "/a//b/./c/" gives the root, a, b and c, while "./a" keeps its leading dot. ".." is recorded but
// not resolved. The pieces are views into path, which must outlive them.
std::vector<Comp> components(std::string_view path) {
    std::vector<Comp> out;
    size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.push_back({CompKind::Root, path.substr(0, 1)});
        i = 1;
    }
    bool first = true;
    // i may equal the size after a trailing slash; substr() accepts that position and yields an
    // empty piece, which is dropped.
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        size_t end = slash == std::string_view::npos ? path.size() : slash;
        std::string_view piece = path.substr(i, end - i);
        if (piece == ".") {
            if (first && out.empty()) out.push_back({CompKind::Cur, piece});
        } else if (piece == "..") {
            out.push_back({CompKind::Parent, piece});
        } else if (!piece.empty()) {
            out.push_back({CompKind::Normal, piece});
        }
        first = false;
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    return out;
}

}  // namespace

// Works in a single pass, so a repeated key takes its last value and every entry must fit on one
// line. The first error from a handler is returned in place of the spec.
AgentResult<AgentSpec> AgentSpec::from_toml_str(std::string_view text) {
    AgentSpec spec;
    std::string section;  // empty before the first header, which no key belongs to
    std::optional<std::string> playgen_model;

    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(pos, end - pos);
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

        // The cut comes before quotes are looked at, so a '#' ends the line even inside a quoted
        // value.
        if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = trim(line);
        if (line.empty()) continue;

        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // The name is taken exactly as written between the brackets; a section matching none
            // of the names below has its keys ignored.
            section = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        // Splits at the first '=', so a value such as a URL query may contain more of them.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = strip_value(line.substr(eq + 1));
        // Starts out as success, which is what the belief section and unknown sections leave in
        // place.
        Applied r;
        if (section == "play") r = apply_play(spec, key, value, playgen_model);
        else if (section == "bid") r = apply_bid(spec.bid, key, value);
        else if (section == "worlds") r = apply_worlds(spec.worlds, key, value);
        else if (section == "belief") {
            if (key == "model") spec.belief_model = std::string(value);
        }
        if (!r) return std::unexpected(std::move(r.error()));
    }

    // Done after the loop so that the order of the sections does not matter. A model under worlds
    // wins, even an empty one, since setting it fills the optional. When the play model is
    // adopted, it also replaces any source chosen under worlds.
    if (playgen_model && !spec.worlds.model) {
        spec.worlds.model = std::move(playgen_model);
        spec.worlds.source = WorldSourceKind::Playgen;
    }
    return spec;
}

// Shortens a path to its stem plus the parent directory, unless that is "models":
// "models/bid/v3.bin" gives "bid/v3" and "models/v3.bin" gives "v3".
std::string AgentSpec::short_model(std::string_view path) {
    auto comps = components(path);
    std::string stem(path);
    if (!comps.empty() && comps.back().kind == CompKind::Normal && spec_text::valid_utf8(comps.back().text)) {
        std::string_view name = comps.back().text;
        size_t dot = name.rfind('.');
        // Only the last extension is removed, and a name whose only dot comes first, such as
        // ".net", is kept whole.
        stem = std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
    }
    if (comps.size() >= 2) {
        const Comp& parent = comps[comps.size() - 2];
        if (parent.kind == CompKind::Normal && spec_text::valid_utf8(parent.text) && parent.text != "models")
            return strfmt("{}/{}", parent.text, stem);
    }
    return stem;
}

// Decides whether label() shows the world source and the card-points objective; the match is exact
// and case-sensitive.
bool AgentSpec::uses_worlds(std::string_view method) {
    return method == "isdd" || method == "is_dd" || method == "smart_is_dd" || method == "dmc_then_dd" ||
           method == "dmc_then_isdd";
}

// Joins a bid part and a play part with '/'. Rollout bidding with 20 sims, 5 candidates and
// uniform worlds, plus "isdd" at 20 determinizations, gives "rollout@20x5+unif/isdd:20d+unif".
// Settings that do not appear here can differ between two agents with the same label.
std::string AgentSpec::label() const {
    std::string b = bid.strategy;
    if (bid.model) b += ":" + short_model(*bid.model);
    if (bid.temperature > 0.0f) b += "@T" + spec_text::shortest_fixed(bid.temperature);
    if (bid.strategy == "rollout") {
        b += strfmt("@{}x{}", bid.sims, bid.candidates);
        if (bid.candidate_mode == CandidateMode::Top) b += "+top";
        b += world_suffix(worlds.source);
        if (bid.objective == BidObjective::Winrate) b += "+win";
    }

    std::string p = method + ":";
    // Only one of the three is shown: a model hides the time limit, and a non-zero time limit
    // hides the determinization count.
    if (model) p += short_model(*model);
    else if (time_ms != 0) p += strfmt("{}ms", time_ms);
    else p += strfmt("{}d", determinizations);
    bool worlds_used = uses_worlds(method);
    if (worlds_used) p += world_suffix(worlds.source);
    if (belief_model) p += "+bel";
    if (worlds_used && objective == PlayObjective::CardPoints) p += "+cardpts";
    if (cred_alpha > 0.0f) {
        // The exact value of the float rounded to one decimal (ties to even on that exact value).
        char buf[64];
        // A value of 0.25 is an exact tie and prints as 0.2, while 0.04 still adds a suffix,
        // "+cred0.0".
        auto r = std::to_chars(buf, buf + sizeof buf, cred_alpha, std::chars_format::fixed, 1);
        p += "+cred";
        p.append(buf, r.ptr);
    }
    return b + "/" + p;
}

}  // namespace mirbex
