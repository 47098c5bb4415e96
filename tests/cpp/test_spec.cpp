// The agent spec text: grammar, conversions, errors, short model names and labels.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "agent/spec.h"

using namespace mirbex;

namespace {

// Checks how the agent spec text becomes an AgentSpec and how that spec becomes a label. parse_ok
// and parse_err both run AgentSpec::from_toml_str; the first demands acceptance and hands back the
// spec, the second demands a Config error and hands back its text, and label_of goes on from a
// parsed spec to its label. Many tests put a short text together, often giving one key twice, so
// that a field left untouched cannot be mistaken for one that was assigned. Others call the
// spec_text helpers or the static AgentSpec functions directly. The tests share no state, and the
// table loops trace the current case so that a failure names its input.
AgentSpec parse_ok(const std::string& text) {
    auto r = AgentSpec::from_toml_str(text);
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot stand in a
    // function that returns a value. The ternary reads the error only when there is one.
    EXPECT_TRUE(r.has_value()) << "text: " << text << "\nerror: " << (r ? "" : r.error().text);
    // After a refused text the caller goes on with a default spec, so its own checks still run.
    // The failure recorded above fails the test even if those checks happen to expect defaults.
    return r ? *r : AgentSpec{};
}

// Returns the message so that callers can compare it word for word; the error kind is checked here
// once for all of them.
std::string parse_err(const std::string& text) {
    auto r = AgentSpec::from_toml_str(text);
    EXPECT_FALSE(r.has_value()) << "text: " << text;
    // A result that holds a spec has no error to read, so this must come before r.error(). The
    // marker matches none of the expected messages, so the caller's comparison fails as well.
    if (r) return "<no error>";
    EXPECT_EQ(r.error().kind, AgentError::Kind::Config);
    return r.error().text;
}

// The label is taken from parsed text, not from a spec filled by hand, so keys a case leaves out
// reach the label with their parser defaults.
std::string label_of(const std::string& text) { return parse_ok(text).label(); }

}  // namespace

// These defaults are the reference for the later tests, where a bad number must lead back to the
// same values. The last text comments out a header and a key, so it also shows that a '#' at the
// start of a line hides both kinds of line.
TEST(SpecParse, EmptyAndCommentOnlyTextsGiveEveryDefault) {
    for (const char* text : {"", "\n\n", "# only a comment\n   # another\n", "  \t\r\n", "#[play]\n#method = rule"}) {
        SCOPED_TRACE(text);
        AgentSpec s = parse_ok(text);
        EXPECT_EQ(s.bid.strategy, "improved_v2");
        // The model paths are optional: this checks that none was given, which differs from one
        // given as an empty text.
        EXPECT_FALSE(s.bid.model);
        EXPECT_FALSE(s.bid.play_model);
        EXPECT_EQ(s.bid.hidden, 256u);
        EXPECT_EQ(s.bid.candidates, 5u);
        EXPECT_EQ(s.bid.penalty, 0.0f);
        EXPECT_EQ(s.bid.temperature, 0.0f);
        EXPECT_EQ(s.bid.sims, 20u);
        EXPECT_EQ(s.bid.time_ms, 0u);
        EXPECT_FALSE(s.bid.score_aware);
        EXPECT_FALSE(s.bid.canonical);
        EXPECT_EQ(s.bid.candidate_mode, CandidateMode::Probe);
        EXPECT_FALSE(s.bid.parallel);
        EXPECT_EQ(s.bid.objective, BidObjective::Margin);
        // An optional bool, so this asserts that the key is unset, not that it is set to false.
        // The same goes for early_termination below.
        EXPECT_FALSE(s.bid.play_residual);

        EXPECT_EQ(s.method, "isdd");
        EXPECT_EQ(s.tiebreak, "order");
        EXPECT_FALSE(s.model);
        EXPECT_FALSE(s.cred_bid_model);
        EXPECT_FALSE(s.cred_play_model);
        EXPECT_FALSE(s.dets_schedule);
        EXPECT_FALSE(s.max_worlds);
        EXPECT_FALSE(s.min_worlds);
        EXPECT_EQ(s.time_ms, 0u);
        EXPECT_EQ(s.determinizations, 20u);
        EXPECT_EQ(s.oracle_iters, 2000u);
        EXPECT_EQ(s.dominance_factor, 1.0f);
        EXPECT_EQ(s.belief_frac, 1.0f);
        EXPECT_EQ(s.cred_alpha, 0.0f);
        EXPECT_FALSE(s.residual);
        EXPECT_EQ(s.objective, PlayObjective::DealScore);
        // Parallel solving starts on for play but off for bidding, so the two sections must not
        // share one default.
        EXPECT_TRUE(s.parallel);
        EXPECT_FALSE(s.early_termination);
        EXPECT_EQ(s.switch_at, 5);

        EXPECT_FALSE(s.worlds.url);
        EXPECT_FALSE(s.worlds.model);
        EXPECT_EQ(s.worlds.timeout, std::chrono::milliseconds(6000));
        EXPECT_EQ(s.worlds.batch, 128u);
        // The f suffix matters: 0.8 has no exact binary form, so the stored float would not equal
        // the double 0.8.
        EXPECT_EQ(s.worlds.temperature, 0.8f);
        EXPECT_EQ(s.worlds.fallback, WorldFallback::Strict);
        EXPECT_EQ(s.worlds.source, WorldSourceKind::Sidecar);
        EXPECT_FALSE(s.belief_model);

        // With time_ms at 0 the play budget is shown as the number of determinizations, 20d; +pg
        // stands for the sidecar source. The default bid strategy shows neither its sims nor its
        // candidates.
        EXPECT_EQ(s.label(), "improved_v2/isdd:20d+pg");
    }
}

// Uses [play] method as the probe because it is free text: even "ru" or an empty value reaches the
// field unchecked. A result of "isdd" means the line had no effect, and since parse_ok also
// demands success, unknown sections, unknown keys and lines without '=' are skipped, not refused.
TEST(SpecParse, LinesCommentsQuotesAndSections) {
    struct Case {
        const char* text;
        const char* method;  // expected [play] method
    };
    // The results fix the order of the steps: the comment is cut first, then white space is
    // trimmed, then quotes are stripped. So "ru#le" in quotes becomes a quote followed by ru, and
    // then ru; and the spaces in "  rule " survive because trimming happened while the quotes
    // still enclosed them.
    const Case cases[] = {
        {"[play]\nmethod = rule", "rule"},                       // final line without a line feed
        {"[play]\r\nmethod = rule\r\n", "rule"},                 // CR LF
        {"[play]\nmethod = \"rule\" # comment", "rule"},         // quotes, then a comment
        {"[play]\nmethod = \"ru#le\"", "ru"},                    // '#' in quotes still comments; lone quote stripped
        {"[play]\nmethod = \"\"rule\"\"", "rule"},               // two quotes on each side
        {"[play]\nmethod = \"rule", "rule"},                     // unbalanced quote
        {"[play]\nmethod = ru\"le", "ru\"le"},                   // inner quote stays
        {"[play]\nmethod = \"  rule \"", "  rule "},             // white space inside quotes stays
        {"[play]\nmethod =", ""},                                // empty value is an empty text
        {"[play]\nmethod = a=b", "a=b"},                         // split at the first '='
        {"[play]\n   method\t=\trule   ", "rule"},               // key and value trimmed
        {"[play]\n\xC2\xA0method\xE3\x80\x80= \xE2\x80\xA8rule\xC2\x85", "rule"},  // Unicode white space
        {"[play]\nmethod = rule\xE2\x80\x8B", "rule\xE2\x80\x8B"},  // zero-width space is not white space
        {"[play]\nmethod = a\rb", "a\rb"},                       // a CR inside a line is text
        {"[play]\nmethod = rule\nmethod = dmc", "dmc"},          // last wins
        {"[play]\nmethod = rule\n[bid]\n[play]\nmethod = dmc", "dmc"},  // section reopened
        {"method = rule", "isdd"},                               // before any header
        {"[]\nmethod = rule", "isdd"},                           // empty section name
        {"[Play]\nmethod = rule", "isdd"},                       // case-sensitive section
        {"[ play ]\nmethod = rule", "isdd"},                     // header not trimmed
        {"[play]\nmethod rule", "isdd"},                         // no '=': skipped
        {"[play]\n[play] = rule", "isdd"},                       // a key line, unknown key
        {"[play]\nMethod = rule", "isdd"},                       // case-sensitive key
        {"[worlds]\nmethod = rule", "isdd"},                     // key of another section
        {"[other]\nmethod = rule", "isdd"},                      // unknown section
        {"[play] # trailing comment\nmethod = rule", "rule"},
        {"  [play]  \nmethod = rule", "rule"},                   // header after trimming
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_ok(c.text).method, c.method);
    }
}

// Four sections have a key named model, and each gets a different path here, so a value stored
// under the wrong section shows up. The url holds colons, slashes and a comma and must stay one
// text, and the unknown key in [belief] must not cause an error.
TEST(SpecParse, TextFieldsOfEverySection) {
    AgentSpec s = parse_ok(
        "[bid]\nstrategy = rollout\nmodel = \"b.bin\"\nplay_model = p.bin\n"
        "[play]\nmethod = oracle_dd\ntiebreak = lowest\nmodel = m.bin\ncred_bid_model = cb.bin\n"
        "cred_play_model = cp.bin\n"
        "[worlds]\nurl = \"http://h:1,http://h:2\"\nmodel = w.bin\n"
        "[belief]\nmodel = bel.bin\nother = x\n");
    EXPECT_EQ(s.bid.strategy, "rollout");
    EXPECT_EQ(s.bid.model, "b.bin");
    EXPECT_EQ(s.bid.play_model, "p.bin");
    EXPECT_EQ(s.method, "oracle_dd");
    EXPECT_EQ(s.tiebreak, "lowest");
    EXPECT_EQ(s.model, "m.bin");
    EXPECT_EQ(s.cred_bid_model, "cb.bin");
    EXPECT_EQ(s.cred_play_model, "cp.bin");
    EXPECT_EQ(s.worlds.url, "http://h:1,http://h:2");
    EXPECT_EQ(s.worlds.model, "w.bin");
    EXPECT_EQ(s.belief_model, "bel.bin");

    // Quoted nothing and bare nothing must both give a present, empty text; an absent value would
    // not compare equal to "".
    AgentSpec e = parse_ok("[worlds]\nurl = \"\"\n[belief]\nmodel =\n");
    EXPECT_EQ(e.worlds.url, "");  // empty counts as present
    EXPECT_EQ(e.belief_model, "");
}

TEST(SpecParse, UnsignedValuesAndTheirBadValueDefaults) {
    struct Case {
        const char* value;
        // 20 is the default and is the result of none of the accepted values, so in this table it
        // marks a refused one.
        uint32_t determinizations;
    };
    // 4294967295 is the largest 32-bit value and is accepted; one more neither wraps to 0 nor is
    // clamped, it counts as bad and gives 20. A leading plus sign and leading zeros are allowed,
    // while a sign alone, a fraction, an exponent or a hex prefix is not.
    const Case cases[] = {
        {"7", 7},          {"+7", 7},           {"007", 7},          {"4294967295", 4294967295u},
        {"0", 0},          {"4294967296", 20},  {"99999999999999999999", 20},
        {"-1", 20},        {"", 20},            {"+", 20},           {"12.5", 20},
        {"\"1 \"", 20},    {"1 2", 20},         {"0x10", 20},        {"1e2", 20},
        {"++1", 20},       {"\xEF\xBC\x91", 20},  // a full-width digit is not a decimal digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The earlier 40 must not survive a bad value: the default is assigned.
        EXPECT_EQ(parse_ok(std::string("[play]\ndeterminizations = 40\ndeterminizations = ") + c.value).determinizations,
                  c.determinizations);
        // Hands the raw value straight to the number parser, without the line parser's trimming
        // and quote stripping. The quoted case is refused here because of the quote characters,
        // and in the full text because of the space they protected; both routes must end at 20.
        EXPECT_EQ(spec_text::parse_u32(c.value).value_or(20), c.determinizations);
    }
}

TEST(SpecParse, EveryNumericKeyFallsBackToItsOwnDefault) {
    // The integer keys carry the distinct values 1 to 12, so a number stored in a neighbouring
    // field is noticed. The floats use 0.5, which is exact in binary and differs from each float
    // default checked below.
    AgentSpec set = parse_ok(
        "[play]\ntime_ms=1\ndeterminizations=2\noracle_iters=3\nswitch_at=4\nmax_worlds=5\nmin_worlds=6\n"
        "cred_alpha=0.5\nbelief_frac=0.5\ndominance_factor=0.5\nplaygen_temp=0.5\n"
        "[bid]\nhidden=7\npenalty=0.5\ntemperature=0.5\nsims=8\ntime_ms=9\ncandidates=10\n"
        "[worlds]\nbatch=11\ntimeout_ms=12\n");
    EXPECT_EQ(set.time_ms, 1u);
    EXPECT_EQ(set.determinizations, 2u);
    EXPECT_EQ(set.oracle_iters, 3u);
    EXPECT_EQ(set.switch_at, 4);
    EXPECT_EQ(set.max_worlds, 5u);
    EXPECT_EQ(set.min_worlds, 6u);
    EXPECT_EQ(set.cred_alpha, 0.5f);
    EXPECT_EQ(set.belief_frac, 0.5f);
    EXPECT_EQ(set.dominance_factor, 0.5f);
    // Set by playgen_temp in [play], although the field belongs to the worlds settings.
    EXPECT_EQ(set.worlds.temperature, 0.5f);
    EXPECT_EQ(set.bid.hidden, 7u);
    EXPECT_EQ(set.bid.penalty, 0.5f);
    EXPECT_EQ(set.bid.temperature, 0.5f);
    EXPECT_EQ(set.bid.sims, 8u);
    EXPECT_EQ(set.bid.time_ms, 9u);
    EXPECT_EQ(set.bid.candidates, 10u);
    EXPECT_EQ(set.worlds.batch, 11u);
    EXPECT_EQ(set.worlds.timeout, std::chrono::milliseconds(12));

    // Each key gets a good value and then a bad one. Expecting the default afterwards shows that
    // the bad line assigns it, where merely skipping the line would have left the good value in
    // place.
    AgentSpec bad = parse_ok(
        "[play]\ntime_ms=1\ntime_ms=x\ndeterminizations=2\ndeterminizations=x\noracle_iters=3\noracle_iters=x\n"
        "switch_at=4\nswitch_at=x\nmax_worlds=5\nmax_worlds=many\nmin_worlds=6\nmin_worlds=-1\n"
        "cred_alpha=0.5\ncred_alpha=x\nbelief_frac=0.5\nbelief_frac=x\ndominance_factor=0.5\n"
        "dominance_factor=x\nplaygen_temp=0.5\nplaygen_temp=x\n"
        "[bid]\nhidden=7\nhidden=x\npenalty=0.5\npenalty=x\ntemperature=0.5\ntemperature=x\nsims=8\nsims=x\n"
        "time_ms=9\ntime_ms=x\ncandidates=10\ncandidates=x\n"
        "[worlds]\nbatch=11\nbatch=x\ntimeout_ms=12\ntimeout_ms=x\n");
    EXPECT_EQ(bad.time_ms, 0u);
    EXPECT_EQ(bad.determinizations, 20u);
    EXPECT_EQ(bad.oracle_iters, 2000u);
    EXPECT_EQ(bad.switch_at, 5);
    EXPECT_EQ(bad.max_worlds, std::optional<uint32_t>(0));  // a word makes it present with 0
    EXPECT_EQ(bad.min_worlds, std::optional<uint32_t>(0));
    EXPECT_EQ(bad.cred_alpha, 0.0f);
    EXPECT_EQ(bad.belief_frac, 1.0f);
    EXPECT_EQ(bad.dominance_factor, 1.0f);
    EXPECT_EQ(bad.worlds.temperature, 0.8f);
    EXPECT_EQ(bad.bid.hidden, 256u);
    EXPECT_EQ(bad.bid.penalty, 0.0f);
    EXPECT_EQ(bad.bid.temperature, 0.0f);
    EXPECT_EQ(bad.bid.sims, 20u);
    EXPECT_EQ(bad.bid.time_ms, 0u);
    EXPECT_EQ(bad.bid.candidates, 5u);
    EXPECT_EQ(bad.worlds.batch, 128u);
    EXPECT_EQ(bad.worlds.timeout, std::chrono::milliseconds(6000));

    // The [worlds] duration key is timeout_ms; a bare "timeout" is unknown.
    EXPECT_EQ(parse_ok("[worlds]\ntimeout = 5").worlds.timeout, std::chrono::milliseconds(6000));
}

// The value is read as a 32-bit number and then cut to one byte: 256 becomes 0, and 261 = 256 + 5
// becomes 5. 4294967296 no longer fits in 32 bits, so it is a bad value and gives the default 5,
// where cutting its low byte would have given 0.
TEST(SpecParse, SwitchAtKeepsTheLowEightBits) {
    struct Case {
        const char* value;
        uint8_t switch_at;
    };
    const Case cases[] = {{"3", 3}, {"261", 5}, {"256", 0}, {"255", 255}, {"4294967295", 255},
                          {"4294967296", 5}, {"x", 5}, {"-3", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The 7 set first is not among the expected results, so a value left over from the first
        // line cannot pass.
        EXPECT_EQ(parse_ok(std::string("[play]\nswitch_at = 7\nswitch_at = ") + c.value).switch_at, c.switch_at);
    }
}

TEST(SpecParse, FloatNotation) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* text;
        float value;
    };
    // Out-of-range numbers are accepted and become infinity or zero. The largest float is about
    // 3.40282347e38 and the overflow threshold about 3.40282357e38, so 3.40282356e38 still rounds
    // down while 3.4028236e38 becomes infinity. At the other end, half the smallest denormal is
    // about 7.006e-46: 8e-46 rounds up to it and 7e-46 down to zero. 16777219 lies midway between
    // 16777218 and 16777220 and goes to the latter, whose mantissa is even.
    const Case good[] = {
        {"0.5", 0.5f},         {"+1.5", 1.5f},          {"-2", -2.0f},          {"1e3", 1000.0f},
        {"1E-2", 0.01f},       {".5", 0.5f},            {"5.", 5.0f},           {"1.e2", 100.0f},
        {"-.25e+1", -2.5f},    {"007.50", 7.5f},        {"0.1", 0.1f},          {"3.4028235e38", 3.4028235e38f},
        {"3.4028236e38", inf}, {"3.40282356e38", 3.4028235e38f},  // just under the overflow threshold
        {"1e400", inf},        {"-1e400", -inf},        {"1e-400", 0.0f},
        {"1e-40", 1e-40f},     {"8e-46", 1.4e-45f},     {"7e-46", 0.0f},        {"0e99999999999", 0.0f},
        {"0.000e-99999", 0.0f}, {"inf", inf},           {"-Infinity", -inf},    {"+INF", inf},
        {"iNfInItY", inf},     {"0.30000001192092896", 0.3f},
        // Correct rounding at a tie of the 24-bit mantissa: 16777217 rounds to even.
        {"16777217", 16777216.0f}, {"16777219", 16777220.0f},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.text);
        auto v = spec_text::parse_f32(c.text);
        // Fatal on purpose: reading an empty optional in the next line would be undefined.
        ASSERT_TRUE(v);
        // Compares bit patterns, not values, because == would treat 0.0 and -0.0 as equal.
        EXPECT_EQ(std::bit_cast<uint32_t>(*v), std::bit_cast<uint32_t>(c.value));
    }
    for (const char* nan_text : {"nan", "NaN", "-nan", "+NAN"}) {
        SCOPED_TRACE(nan_text);
        auto v = spec_text::parse_f32(nan_text);
        ASSERT_TRUE(v);
        // NaN is unequal to itself, so it needs isnan instead of a comparison.
        EXPECT_TRUE(std::isnan(*v));
    }
    // The whole text must be a number, with at least one digit in the mantissa and one after an
    // 'e'. White space is refused too: trimming is the line parser's job, not parse_f32's.
    for (const char* bad : {"", ".", "+", "-", "e5", ".e5", "1e", "1e+", "1e-", "0x1p3", "0x10", " 1", "1 ",
                            "1.5f", "1,5", "1..5", "1e5.5", "infinit", "infinityy", "nan(1)", "++1", "--1",
                            "+-1", "in f", "1_000", "\xEF\xBC\x91"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(spec_text::parse_f32(bad));
    }
    // Through the text, a bad float assigns the key's default, not the earlier value.
    EXPECT_EQ(parse_ok("[play]\ncred_alpha = 0.5\ncred_alpha = 0x1p-1").cred_alpha, 0.0f);
    // The same number inside quotes is good, since the quotes are gone before the float is read.
    EXPECT_EQ(parse_ok("[play]\ncred_alpha = 0.5\ncred_alpha = \"0.25\"").cred_alpha, 0.25f);
}

// An unrecognised word is not an error for these keys, unlike for the enumeration keys: "yes" and
// "1" parse without complaint and simply mean false.
TEST(SpecParse, BoolsAreTrueOnlyForTheWordTrue) {
    struct Case {
        const char* value;
        bool result;
    };
    const Case cases[] = {{"true", true}, {"\"true\"", true}, {"True", false}, {"TRUE", false}, {"1", false},
                          {"yes", false}, {"", false},        {"true!", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Puts the same value into seven bool keys of the two sections at once. [play] parallel is
        // the one that defaults to true, so it shows that a false result is really assigned.
        AgentSpec s = parse_ok(std::string("[play]\nparallel = ") + c.value + "\nresidual = " + c.value +
                               "\nearly_termination = " + c.value + "\n[bid]\nparallel = " + c.value +
                               "\nscore_aware = " + c.value + "\ncanonical = " + c.value +
                               "\nplay_residual = " + c.value);
        EXPECT_EQ(s.parallel, c.result);  // any other value turns parallel solving off
        EXPECT_EQ(s.residual, c.result);
        EXPECT_EQ(s.early_termination, std::optional<bool>(c.result));  // present either way
        EXPECT_EQ(s.bid.parallel, c.result);
        EXPECT_EQ(s.bid.score_aware, c.result);
        EXPECT_EQ(s.bid.canonical, c.result);
        EXPECT_EQ(s.bid.play_residual, std::optional<bool>(c.result));
    }
}

// Several words map to one value. Each text first sets a non-default value and then the word under
// test, so a word that names the default has to overwrite something; if it were ignored, the
// earlier value would remain and the check would fail.
TEST(SpecParse, EnumerationWords) {
    struct PlayCase {
        const char* word;
        PlayObjective value;
    };
    for (auto [w, v] : {PlayCase{"deal_score", PlayObjective::DealScore}, PlayCase{"score", PlayObjective::DealScore},
                        PlayCase{"card_points", PlayObjective::CardPoints}, PlayCase{"cards", PlayObjective::CardPoints}}) {
        SCOPED_TRACE(w);
        EXPECT_EQ(parse_ok(std::string("[play]\nobjective = card_points\nobjective = ") + w).objective, v);
    }
    struct ModeCase {
        const char* word;
        CandidateMode value;
    };
    for (auto [w, v] : {ModeCase{"probe", CandidateMode::Probe}, ModeCase{"around", CandidateMode::Probe},
                        ModeCase{"sondage", CandidateMode::Probe}, ModeCase{"top", CandidateMode::Top}}) {
        SCOPED_TRACE(w);
        EXPECT_EQ(parse_ok(std::string("[bid]\ncandidate_mode = top\ncandidate_mode = ") + w).bid.candidate_mode, v);
    }
    struct ObjCase {
        const char* word;
        BidObjective value;
    };
    for (auto [w, v] : {ObjCase{"margin", BidObjective::Margin}, ObjCase{"score", BidObjective::Margin},
                        ObjCase{"winrate", BidObjective::Winrate}, ObjCase{"win", BidObjective::Winrate}}) {
        SCOPED_TRACE(w);
        EXPECT_EQ(parse_ok(std::string("[bid]\nobjective = winrate\nobjective = ") + w).bid.objective, v);
    }
    struct SourceCase {
        const char* word;
        WorldSourceKind value;
    };
    for (auto [w, v] : {SourceCase{"sidecar", WorldSourceKind::Sidecar}, SourceCase{"gpu", WorldSourceKind::Sidecar},
                        SourceCase{"playgen", WorldSourceKind::Playgen}, SourceCase{"local", WorldSourceKind::Playgen},
                        SourceCase{"cpu", WorldSourceKind::Playgen}, SourceCase{"uniform", WorldSourceKind::Uniform},
                        SourceCase{"none", WorldSourceKind::Uniform}}) {
        SCOPED_TRACE(w);
        // Playgen is the last value set before the word, so both the sidecar words and the uniform
        // words must replace a different source.
        EXPECT_EQ(parse_ok(std::string("[worlds]\nsource = uniform\nsource = playgen\nsource = ") + w).worlds.source, v);
    }
    // Strict is the default, so uniform is tried on its own first, and strict must then win back a
    // field that already holds uniform.
    EXPECT_EQ(parse_ok("[worlds]\nfallback = uniform").worlds.fallback, WorldFallback::Uniform);
    EXPECT_EQ(parse_ok("[worlds]\nfallback = uniform\nfallback = \"strict\"").worlds.fallback, WorldFallback::Strict);
}

// Unlike a bad number or bool, an unknown word for one of these keys makes the whole text fail.
// Matching is case-sensitive: gpu is a known source, GPU is not.
TEST(SpecParse, EnumerationErrors) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The last two cases hold the same two mistakes in opposite order. The error reported changes
    // with the order, so lines are checked as they are read and not section by section.
    const Case cases[] = {
        {"[worlds]\nsource = GPU", "unknown world source 'GPU' (sidecar|playgen|uniform)"},
        {"[worlds]\nsource =", "unknown world source '' (sidecar|playgen|uniform)"},
        {"[worlds]\nfallback = Uniform", "unknown fallback 'Uniform' (strict|uniform)"},
        {"[play]\nobjective = points", "unknown play objective 'points' (expected 'deal_score' or 'card_points')"},
        {"[bid]\nobjective = Win", "unknown bid objective 'Win' (expected 'margin' or 'winrate')"},
        {"[bid]\ncandidate_mode = all", "unknown bid candidate_mode 'all' (expected 'probe' or 'top')"},
        // The value is quoted-stripped and comment-free before it is named.
        {"[bid]\ncandidate_mode = \"al l\" # x", "unknown bid candidate_mode 'al l' (expected 'probe' or 'top')"},
        // The first error ends the parse.
        {"[bid]\nobjective = a\n[worlds]\nsource = b", "unknown bid objective 'a' (expected 'margin' or 'winrate')"},
        {"[worlds]\nsource = b\n[bid]\nobjective = a", "unknown world source 'b' (sidecar|playgen|uniform)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_err(c.text), c.error);
    }
    // The same words outside their section are not validated.
    parse_ok("[play]\nsource = GPU\nfallback = x\ncandidate_mode = x\n[bid]\nsource = x\n[Worlds]\nsource = x");
}

TEST(SpecParse, DetsSchedule) {
    struct Good {
        const char* value;
        // Nine entries, with index 0 left at 0. The first listed value goes to index 8, the next
        // to index 7 and so on downwards, and the last one fills what remains down to index 1:
        // "10, 20" puts 10 at index 8 and 20 at indexes 7 to 1.
        DetsSchedule table;
    };
    // Eight values fill the table exactly and so appear reversed. The last case has a plus sign
    // and Unicode spaces around its items, so each item is trimmed by itself. Its literal is split
    // before the 4 because a hex escape would otherwise take that digit in.
    const Good good[] = {
        {"10, 20", {0, 20, 20, 20, 20, 20, 20, 20, 10}},
        {"\"10, 20\" # quoted", {0, 20, 20, 20, 20, 20, 20, 20, 10}},
        {"7", {0, 7, 7, 7, 7, 7, 7, 7, 7}},
        {"1,2,3,4,5,6,7,8", {0, 8, 7, 6, 5, 4, 3, 2, 1}},
        {" +3 ,\xC2\xA0" "4\xE3\x80\x80", {0, 4, 4, 4, 4, 4, 4, 4, 3}},
    };
    for (const Good& g : good) {
        SCOPED_TRACE(g.value);
        AgentSpec s = parse_ok(std::string("[play]\ndets_schedule = ") + g.value);
        ASSERT_TRUE(s.dets_schedule);
        EXPECT_EQ(*s.dets_schedule, g.table);
    }
    // A second schedule replaces the first as a whole. The parentheses around the expected table
    // keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(*parse_ok("[play]\ndets_schedule = 5\ndets_schedule = 9").dets_schedule,
              (DetsSchedule{0, 9, 9, 9, 9, 9, 9, 9, 9}));

    struct Bad {
        const char* value;
        const char* error;
    };
    // The checks run in a fixed order: each item must parse, then the count must be at most eight,
    // then no item may be zero. Nine values with a 0 among them report the count, and "x, 0"
    // reports the x. Zero is a valid number, so it needs a rule of its own. An empty item, as
    // after a trailing comma, is reported as an empty text between the quotation marks.
    const Bad bad[] = {
        {"1,2,3,0,5,6,7,8,9", "play.dets_schedule: 9 valeurs pour 8 échelons au plus"},
        {"1,2,3,4,5,6,7,8,9,10", "play.dets_schedule: 10 valeurs pour 8 échelons au plus"},
        {"5, 0", "play.dets_schedule: un échelon à zéro ne chercherait aucun monde"},
        {"0", "play.dets_schedule: un échelon à zéro ne chercherait aucun monde"},
        {"5, x", "play.dets_schedule: « x » n'est pas un entier"},
        {"1,2,3,4,5,6,7,8,x", "play.dets_schedule: « x » n'est pas un entier"},  // parsing comes before the count
        {"x, 0", "play.dets_schedule: « x » n'est pas un entier"},
        {"", "play.dets_schedule: «  » n'est pas un entier"},
        {"5,,6", "play.dets_schedule: «  » n'est pas un entier"},
        {"5,", "play.dets_schedule: «  » n'est pas un entier"},
        {"5, -6", "play.dets_schedule: « -6 » n'est pas un entier"},
        {"5, 1 2 ", "play.dets_schedule: « 1 2 » n'est pas un entier"},
        {"5, 4294967296", "play.dets_schedule: « 4294967296 » n'est pas un entier"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.value);
        EXPECT_EQ(parse_err(std::string("[play]\ndets_schedule = ") + b.value), b.error);
    }
}

// Whether [worlds] names its own model is known only once the whole text has been read, so the
// effect of playgen_model waits until then. That is why each pair of texts below, with its
// sections swapped, must give the same result.
TEST(SpecParse, PlaygenModelIsAppliedAfterTheLastLine) {
    // No [worlds] model: the path moves there and the source becomes playgen, whatever it said.
    for (const char* text : {"[play]\nplaygen_model = pg.bin\n[worlds]\nsource = uniform",
                             "[worlds]\nsource = uniform\n[play]\nplaygen_model = pg.bin"}) {
        SCOPED_TRACE(text);
        AgentSpec s = parse_ok(text);
        EXPECT_EQ(s.worlds.source, WorldSourceKind::Playgen);
        EXPECT_EQ(s.worlds.model, "pg.bin");
    }
    // A [worlds] model, even one given after, wins and the source stays.
    for (const char* text : {"[play]\nplaygen_model = pg.bin\n[worlds]\nsource = uniform\nmodel = w.bin",
                             "[worlds]\nmodel = w.bin\nsource = uniform\n[play]\nplaygen_model = pg.bin"}) {
        SCOPED_TRACE(text);
        AgentSpec s = parse_ok(text);
        EXPECT_EQ(s.worlds.source, WorldSourceKind::Uniform);
        EXPECT_EQ(s.worlds.model, "w.bin");
    }
    // Last playgen_model wins; an empty one still counts as given.
    AgentSpec last = parse_ok("[play]\nplaygen_model = a.bin\nplaygen_model = b.bin");
    EXPECT_EQ(last.worlds.model, "b.bin");
    // Being present is what counts, not the content: an empty path still switches the source to
    // playgen.
    AgentSpec empty = parse_ok("[play]\nplaygen_model = \"\"");
    EXPECT_EQ(empty.worlds.model, "");
    EXPECT_EQ(empty.worlds.source, WorldSourceKind::Playgen);
    // Outside [play] the key means nothing.
    EXPECT_FALSE(parse_ok("[worlds]\nplaygen_model = a.bin").worlds.model);
}

// Both keys write the field as soon as their line is read, so the later line wins whichever
// section it stands in. This differs from playgen_model, which gives way to a [worlds] model in
// either order.
TEST(SpecParse, PlaygenTempAndWorldsTemperatureShareOneField) {
    EXPECT_EQ(parse_ok("[play]\nplaygen_temp = 0.3\n[worlds]\ntemperature = 1.5").worlds.temperature, 1.5f);
    EXPECT_EQ(parse_ok("[worlds]\ntemperature = 1.5\n[play]\nplaygen_temp = 0.3").worlds.temperature, 0.3f);
    // A bad playgen_temp overwrites the good 1.5 from [worlds] with the default 0.8.
    EXPECT_EQ(parse_ok("[worlds]\ntemperature = 1.5\n[play]\nplaygen_temp = hot").worlds.temperature, 0.8f);
}

TEST(SpecParse, CapitalisedSectionIsIgnoredEntirely) {
    // Under [play], this objective and this schedule would both be errors. Acceptance here shows
    // that values in an unknown section are not even examined.
    AgentSpec s = parse_ok("[Play]\nmethod = rule\nobjective = nonsense\ndets_schedule = x\ntime_ms = 5");
    EXPECT_EQ(s.method, "isdd");
    EXPECT_EQ(s.time_ms, 0u);
    EXPECT_FALSE(s.dets_schedule);
}

TEST(SpecTrim, UnicodeWhiteSpace) {
    struct Case {
        const char* in;
        const char* out;
    };
    // White space is matched as whole UTF-8 sequences, not single bytes: the last byte of é is A9,
    // which also ends the paragraph separator E2 80 A9, and it must stay. Literals are split
    // before an 'a' because it is a hex digit and would extend the escape.
    const Case cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\xC2\x85" "a\xC2\xA0", "a"},                     // NEL, NO-BREAK SPACE
        {"\xE1\x9A\x80" "a b\xE2\x80\x8A", "a b"},         // OGHAM SPACE MARK, HAIR SPACE
        {"\xE2\x80\xA9\xE2\x80\xAF" "a\xE2\x81\x9F\xE3\x80\x80", "a"},  // PARAGRAPH SEP, NNBSP, MMSP, IDEOGRAPHIC
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},         // ZERO WIDTH SPACE is not white space
        {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},         // nor is the byte-order mark
        {"\xC3\xA9 ", "\xC3\xA9"},                        // a multi-byte letter at the end stays whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(spec_text::trim(c.in), c.out);
    }
}

// The short name is the file name without its last extension, preceded by the nearest parent
// directory unless that parent is named models or is not a usable name.
TEST(SpecShortModel, Names) {
    struct Case {
        const char* path;
        const char* name;
    };
    // Only the last extension goes, so dmc.tar.bin keeps .tar, and only one parent is kept, so
    // runs/a/dmc.bin gives a/dmc. For "runs/.." the last component is no file name, so the whole
    // path becomes the stem and the parent runs is still put before it, giving runs/runs/..
    const Case cases[] = {
        {"models/bid_v3.bin", "bid_v3"},
        {"runs/a/dmc.bin", "a/dmc"},
        {"dmc.bin", "dmc"},
        {"runs/dmc.tar.bin", "runs/dmc.tar"},
        {"/abs/models/x.bin", "x"},
        {"Models/x.bin", "Models/x"},
        {"/x.bin", "x"},                 // parent is the root
        {"../x.bin", "x"},               // parent is ".."
        {"./x.bin", "x"},                // parent is "."
        {"a/./x.bin", "a/x"},            // inner "." vanishes
        {"runs//a//dmc.bin", "a/dmc"},
        {"runs/a/dmc.bin/", "a/dmc"},
        {"a/.hidden", "a/.hidden"},      // only '.' is the first character
        {"a/..b", "a/."},                // the part before the last '.'
        {"a/file.", "a/file"},
        {"noext", "noext"},
        {"", ""},
        {".", "."},
        {"..", ".."},
        {"/", "/"},
        {"runs/..", "runs/runs/.."},     // last component not a name: the whole path is the stem
        {"a/\xFF.bin", "a/a/\xFF.bin"},  // a stem that is not UTF-8: the whole path
        {"\xFF/x.bin", "x"},             // a parent that is not UTF-8 is not used
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AgentSpec::short_model(c.path), c.name);
    }
}

TEST(SpecUsesWorlds, Methods) {
    // Names must match exactly: the second list holds "ISDD" and "isdd " with a trailing space,
    // and both are refused. In the label tests, the play part shows a world source such as +pg for
    // methods from this list and none for rule, oracle or dmc.
    for (const char* m : {"isdd", "is_dd", "smart_is_dd", "dmc_then_dd", "dmc_then_isdd"}) EXPECT_TRUE(AgentSpec::uses_worlds(m)) << m;
    for (const char* m : {"dmc", "rule", "heuristic", "oracle", "oracle_dd", "ismcts", "naive_ismcts", "smart_ismcts",
                          "ISDD", "", "isdd "})
        EXPECT_FALSE(AgentSpec::uses_worlds(m)) << m;
}

// A label is the bid part, a slash and the play part. Settings that do not affect the chosen
// strategy or method stay out: nn does not show its sims, and dmc with a model shows neither its
// time budget nor its play objective.
TEST(SpecLabel, Cases) {
    struct Case {
        const char* text;
        const char* label;
    };
    // In rollout@10x3+top+pg+win, 10 is sims and 3 is candidates, followed by the candidate mode,
    // the world source and the objective; probe and margin, being defaults, are not written.
    // Temperature and cred_alpha appear only when above zero, which also drops NaN. Temperature is
    // printed with as many digits as it needs, cred_alpha with one decimal, and the choice to show
    // it depends on the value and not on the rounded text: 0.04 still gives +cred0.0.
    const Case cases[] = {
        {"", "improved_v2/isdd:20d+pg"},
        {"[bid]\nstrategy = rollout\nmodel = models/b.bin\n[worlds]\nsource = uniform",
         "rollout:b@20x5+unif/isdd:20d+unif"},
        {"[bid]\nstrategy = rollout\nsims = 10\ncandidates = 3\ncandidate_mode = top\nobjective = win",
         "rollout@10x3+top+pg+win/isdd:20d+pg"},
        {"[bid]\nstrategy = rollout\nmodel = b.bin\ntemperature = 0.5\n[worlds]\nsource = cpu",
         "rollout:b@T0.5@20x5+pgcpu/isdd:20d+pgcpu"},
        {"[bid]\nstrategy = nn\nmodel = models/bid_v3.bin\nsims = 9", "nn:bid_v3/isdd:20d+pg"},
        {"[bid]\ntemperature = 1.0", "improved_v2@T1/isdd:20d+pg"},
        {"[bid]\ntemperature = 0.1", "improved_v2@T0.1/isdd:20d+pg"},
        {"[bid]\ntemperature = 1e-7", "improved_v2@T0.0000001/isdd:20d+pg"},
        {"[bid]\ntemperature = 1e20", "improved_v2@T100000000000000000000/isdd:20d+pg"},
        {"[bid]\ntemperature = 123.25", "improved_v2@T123.25/isdd:20d+pg"},
        {"[bid]\ntemperature = inf", "improved_v2@Tinf/isdd:20d+pg"},
        {"[bid]\ntemperature = nan", "improved_v2/isdd:20d+pg"},
        {"[bid]\ntemperature = -1", "improved_v2/isdd:20d+pg"},
        {"[play]\nmethod = dmc\nmodel = runs/a/dmc.bin\ntime_ms = 50\n[worlds]\nsource = uniform",
         "improved_v2/dmc:a/dmc"},
        {"[play]\ntime_ms = 500", "improved_v2/isdd:500ms+pg"},
        {"[play]\ndeterminizations = 64\nobjective = cards", "improved_v2/isdd:64d+pg+cardpts"},
        {"[play]\nmethod = dmc\nmodel = m.bin\nobjective = cards", "improved_v2/dmc:m"},
        {"[play]\nmethod = rule\n[belief]\nmodel = b.bin", "improved_v2/rule:20d+bel"},
        {"[play]\nmethod = dmc_then_isdd\nmodel = models/d.bin\nobjective = card_points\ncred_alpha = 1\n"
         "playgen_model = pg.bin\n[belief]\nmodel = bel.bin",
         "improved_v2/dmc_then_isdd:d+pgcpu+bel+cardpts+cred1.0"},
        {"[play]\ncred_alpha = 0.5", "improved_v2/isdd:20d+pg+cred0.5"},
        {"[play]\ncred_alpha = 1.26", "improved_v2/isdd:20d+pg+cred1.3"},
        {"[play]\ncred_alpha = 0.05", "improved_v2/isdd:20d+pg+cred0.1"},  // 0.05f lies just above 0.05
        {"[play]\ncred_alpha = 0.25", "improved_v2/isdd:20d+pg+cred0.2"},  // exact tie: to even
        {"[play]\ncred_alpha = 0.75", "improved_v2/isdd:20d+pg+cred0.8"},
        {"[play]\ncred_alpha = 0.04", "improved_v2/isdd:20d+pg+cred0.0"},
        {"[play]\ncred_alpha = 12", "improved_v2/isdd:20d+pg+cred12.0"},
        {"[play]\ncred_alpha = 0", "improved_v2/isdd:20d+pg"},
        {"[play]\ncred_alpha = inf", "improved_v2/isdd:20d+pg+credinf"},
        {"[play]\ncred_alpha = -1", "improved_v2/isdd:20d+pg"},
        {"[play]\ncred_alpha = NaN", "improved_v2/isdd:20d+pg"},
        {"[play]\nmethod = Rule", "improved_v2/Rule:20d"},
        {"[bid]\nstrategy = heuristic\n[play]\nmethod = oracle\ntime_ms = 0\ndeterminizations = 0",
         "heuristic/oracle:0d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(label_of(c.text), c.label);
    }
}

// The text must use plain decimal notation without an exponent and no more digits than are needed
// to read the same float back.
TEST(SpecLabel, ShortestFixed) {
    struct Case {
        float v;
        const char* text;
    };
    // The smallest denormal needs a single digit, a 1 in the 45th decimal place, since 1e-45
    // already rounds back to it. The largest float needs eight digits, and zeros fill the rest in
    // place of the digits of its exact value.
    const Case cases[] = {{0.5f, "0.5"}, {1.0f, "1"}, {0.1f, "0.1"}, {1e-7f, "0.0000001"}, {100.0f, "100"},
                          {1234.5f, "1234.5"}, {0.3f, "0.3"}, {16777216.0f, "16777216"}, {1e10f, "10000000000"},
                          {1.4e-45f, "0.000000000000000000000000000000000000000000001"},
                          {3.4028235e38f, "340282350000000000000000000000000000000"}, {0.0f, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(spec_text::shortest_fixed(c.v), c.text);
        // The text reads back as the same float.
        EXPECT_EQ(spec_text::parse_f32(spec_text::shortest_fixed(c.v)), c.v);
    }
}
