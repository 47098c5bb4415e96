/*
 * Checks the HTTP client and the world source built on it, from plain text helpers up to whole
 * exchanges over loopback sockets. The helper tests run tables of inputs against exact expected
 * values. The exchange tests script a TestServer with answers that are used up in request order,
 * then compare the returned result or error text and, in several tests, the recorded request
 * bytes. A bare Listener that accepts nothing shows through pending() whether a connection was
 * attempted. The round-robin counter RR is shared by the whole process, so tests read it first and
 * compare relative to that value.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "engine/game.h"
#include "loopback_server.h"
#include "worlds/retain.h"
#include "worlds/sidecar.h"

using namespace mirbex;
using namespace std::chrono_literals;

namespace {

constexpr auto SHORT = 1000ms;  // generous for loopback, still bounds a broken test

using loopback::Listener;
using loopback::ok_answer;
using loopback::TestServer;

// A port with nothing listening on it.
uint16_t closed_port() {
    // The port number is copied out before the local listener is destroyed at the end of the
    // function, so the caller gets a number that was valid a moment ago but is no longer held.
    Listener l;
    return l.port;
}

// Gives each seat eight consecutive card bits: seat 0 has bits 0 to 7, seat 1 bits 8 to 15, and so
// on. In decimal these are 255, 65280, 16711680 and 4278190080, the numbers expected in the JSON
// bodies below.
GameState fixed_deal(uint8_t dealer) {
    const CardSet hands[4] = {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u};
    return GameState::initial(hands, dealer);
}

// Checks the error kind and returns the text for comparison. An unexpected success returns a
// marker holding the body, so the caller's comparison fails with a readable message and error() is
// not read from a result that holds a value.
std::string err_text(const AgentResult<std::string>& r) {
    EXPECT_FALSE(r.has_value());
    if (r) return "<ok: " + *r + ">";
    EXPECT_EQ(r.error().kind, AgentError::Kind::WorldSource);
    return r.error().text;
}

// Turns a random draw into a test failure. ADD_FAILURE does not stop the test, so a value must
// still be returned.
struct NoRandom final : RandomSource {
    uint32_t next_u32() override {
        ADD_FAILURE() << "the sidecar source draws nothing";
        return 0;
    }
};

// The last character is the suit and whatever precedes it is the rank, so "10D" splits into "10"
// and 'D'. Both searches run until they match, so the text must name a real card.
Card C(std::string_view s) {
    const std::string_view rank = s.substr(0, s.size() - 1);
    unsigned r = 0, su = 0;
    while (RANK_NAMES[r] != rank) ++r;
    while (SUIT_LETTERS[su] != s.back()) ++su;
    return make_card(su, r);
}

// Cards are joined by OR, so naming a card twice would silently give a smaller hand; the tests
// that depend on hand sizes need distinct names.
CardSet set_of(std::initializer_list<std::string_view> cards) {
    CardSet s = 0;
    for (auto c : cards) s |= bit(C(c));
    return s;
}

}  // namespace

// Pieces are split at commas, trimmed of blanks, stripped of all trailing slashes, and dropped
// when empty. Where nothing usable is left, as with ",", "" and "/", the text itself becomes the
// single endpoint, so the list still has an entry to send to.
TEST(Sidecar, EndpointSplitting) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"http://a:1/, http://b:2//", {"http://a:1", "http://b:2"}},
        {",", {","}},
        {"", {""}},
        {"/", {"/"}},
        {"  http://a  ", {"http://a"}},
        {"http://a,,http://b,", {"http://a", "http://b"}},
        {" http://a/ ,\thttp://b/x/", {"http://a", "http://b/x"}},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(split_endpoints(text), want) << text;
        // The constructor must accept even an unusable text such as ","; the complaint comes
        // later, when a request is made.
        EXPECT_EQ(SidecarWorldSource(text, SHORT, 1.0f).endpoints(), want) << text;
    }
}

TEST(Sidecar, AuthorityAndRequestText) {
    using http_detail::UrlError;
    EXPECT_EQ(http_detail::authority_of("http://host").value(), "host:80");
    // The colon here belongs to the path, so it must not be taken for a port separator.
    EXPECT_EQ(http_detail::authority_of("http://host/a:b").value(), "host:80");
    EXPECT_EQ(http_detail::authority_of("http://host:8080/x/y").value(), "host:8080");
    // Colons inside the brackets are part of the IPv6 address; a port is what follows the closing
    // bracket. Without one, as in the next check, 80 is added.
    EXPECT_EQ(http_detail::authority_of("http://[::1]:9/").value(), "[::1]:9");
    EXPECT_EQ(http_detail::authority_of("http://[::1]").value(), "[::1]:80");
    EXPECT_EQ(http_detail::authority_of("https://host").error(), UrlError::Scheme);
    // The scheme comparison is case-sensitive, so the upper-case form is refused.
    EXPECT_EQ(http_detail::authority_of("HTTP://host").error(), UrlError::Scheme);
    EXPECT_EQ(http_detail::authority_of("http://").error(), UrlError::NoHost);
    EXPECT_EQ(http_detail::authority_of("http:///x").error(), UrlError::NoHost);

    // Without a body there are no Content-Type or Content-Length headers, and the text ends at the
    // blank line.
    EXPECT_EQ(http_detail::request_text("GET", "/health", "h:80", std::nullopt),
              "GET /health HTTP/1.1\r\nHost: h:80\r\nConnection: close\r\n\r\n");
    // Content-Length counts bytes, not characters: é takes two bytes in UTF-8, so the seven
    // visible characters give 8.
    EXPECT_EQ(http_detail::request_text("POST", "/play_worlds", "h:80", std::string_view("{\"é\":1}")),
              "POST /play_worlds HTTP/1.1\r\nHost: h:80\r\nConnection: close\r\n"
              "Content-Type: application/json\r\nContent-Length: 8\r\n\r\n{\"é\":1}");
}

TEST(Sidecar, UrlErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://127.0.0.1:1", "unsupported URL scheme: https://127.0.0.1:1"},
        {",", "unsupported URL scheme: ,"},
        {"http://", "no host in URL: http://"},
        {"http:///play", "no host in URL: http:///play"},
    };
    // These messages end with the base URL alone. Failures from the connect stage onwards name the
    // URL with the request path appended, as StageFailures shows.
    for (auto [base, want] : cases) EXPECT_EQ(err_text(http_request(base, "GET", "/health", std::nullopt, SHORT)), want);

    // The comma survives splitting as the only endpoint, so the health check is what reports it.
    SidecarWorldSource src(",", SHORT, 1.0f);
    auto h = src.health_check();
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().text, "unsupported URL scheme: ,");
}

TEST(Sidecar, RequestBody) {
    SidecarWorldSource src("http://x", SHORT, 1.0f);
    // Before any init_deal the body is still well formed: dealer 0, four empty hands and no
    // actions.
    EXPECT_EQ(src.request_body(1, 3),
              "{\"dealer\":0,\"hands\":[0,0,0,0],\"actions\":[],\"observer\":1,\"n_worlds\":3,\"temperature\":1}");
    const GameState g = fixed_deal(3);
    src.init_deal(g, 0);
    // The largest 64-bit count must appear with all its digits; passing it through a signed or
    // floating-point type would change it.
    EXPECT_EQ(src.request_body(2, 18446744073709551615ull),
              "{\"dealer\":3,\"hands\":[255,65280,16711680,4278190080],\"actions\":[],\"observer\":2,"
              "\"n_worlds\":18446744073709551615,\"temperature\":1}");
    // Each observe appends a [seat, action] pair in call order. The hands in the body stay those
    // given to init_deal, so a reader of the request rebuilds the position from the deal and its
    // history.
    src.observe(g, 0, 5);
    src.observe(g, 1, 42);
    EXPECT_EQ(src.request_body(0, 7),
              "{\"dealer\":3,\"hands\":[255,65280,16711680,4278190080],\"actions\":[[0,5],[1,42]],\"observer\":0,"
              "\"n_worlds\":7,\"temperature\":1}");
    // A new deal forgets the old actions.
    src.init_deal(fixed_deal(1), 0);
    EXPECT_EQ(src.request_body(0, 1),
              "{\"dealer\":1,\"hands\":[255,65280,16711680,4278190080],\"actions\":[],\"observer\":0,"
              "\"n_worlds\":1,\"temperature\":1}");
}

// Texts are compared rather than values because NaN differs from itself and -0 equals 0. A float
// has 24 significant bits, so the literal 16777217 is already 16777216 when float_text receives
// it. No exponent is written, which is why FLT_MAX spells out 39 digits: eight significant ones,
// then zeros.
TEST(Sidecar, TemperatureText) {
    // Expected texts: the shortest round-trip digits of each 32-bit float, written positionally.
    const std::pair<float, const char*> cases[] = {
        {1.0f, "1"},
        {0.8f, "0.8"},
        {0.1f, "0.1"},
        {0.3f, "0.3"},
        {2.5f, "2.5"},
        {-0.5f, "-0.5"},
        {1e-5f, "0.00001"},
        {0.0015f, "0.0015"},
        {123456.789f, "123456.79"},
        {1e10f, "10000000000"},
        {1e20f, "100000000000000000000"},
        {16777217.0f, "16777216"},
        {FLT_MAX, "340282350000000000000000000000000000000"},
        {FLT_MIN, "0.000000000000000000000000000000000000011754944"},
        {FLT_TRUE_MIN, "0.000000000000000000000000000000000000000000001"},
        {0.0f, "0"},
        {-0.0f, "-0"},
        {100.0f, "100"},
        {12.5f, "12.5"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
        {NAN, "NaN"},
        {-NAN, "NaN"},  // no sign is shown on a NaN
    };
    for (auto [v, want] : cases) EXPECT_EQ(float_text(v), want) << want;
}

// Chunk sizes are hexadecimal: "1B" announces 27 bytes, the alphabet plus "!". Extensions after a
// semicolon, blanks around the size and a leading plus are tolerated, while a minus sign or "0x"
// is refused. A zero chunk is required to finish, but the trailer and last blank line are not. A
// size of sixteen f digits fits 64 bits yet must be compared with the bytes left, since adding it
// to a position would wrap round.
TEST(Sidecar, Dechunk) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"A;name=val\r\n0123456789\r\n1B\r\nabcdefghijklmnopqrstuvwxyz!\r\n0\r\nTrailer: x\r\n\r\n",
         "0123456789abcdefghijklmnopqrstuvwxyz!"},
        {" +5 ; ext\r\nhello\r\n0\r\n", "hello"},
        {"00000000000000000000005\r\nhello\r\n0\r\n", "hello"},  // many digits, small value
        {"5\r\nhelloXY0\r\n", "hello"},                           // the closing pair is not examined
        {"0\r\n", ""},
        {"5\r\nhello\r\n", std::nullopt},  // no final chunk
        {"5\r\nhel", std::nullopt},
        {"5\r\nhelloX", std::nullopt},
        {"", std::nullopt},
        {"5", std::nullopt},
        {"\r\n", std::nullopt},
        {";x\r\n", std::nullopt},
        {"+\r\n", std::nullopt},
        {"-5\r\nhello\r\n0\r\n", std::nullopt},
        {"0x5\r\nhello\r\n0\r\n", std::nullopt},
        {"g\r\n", std::nullopt},
        {"ffffffffffffffff\r\nab\r\n0\r\n", std::nullopt},    // larger than what follows
        {"10000000000000000\r\nab\r\n0\r\n", std::nullopt},   // 65 bits
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(dechunk(in), want) << in;
}

TEST(Sidecar, LossyUtf8) {
    // The UTF-8 encoding of U+FFFD, the replacement character.
    const std::string R = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // valid 2, 3, 4 bytes
        {"\xFF", R},
        {"\xC0\x80", R + R},                // overlong lead bytes are never valid
        {"\xED\xA0\x80", R + R + R},       // surrogate: the lead alone is the maximal prefix
        {"\xF0\x9F\x98" "a", R + "a"},       // truncated 4-byte sequence: one replacement
        {"\xE2\x82", R},                    // truncated at the end
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\x80\xBF", R + R},
        {"a\xC3(b", "a" + R + "(b"},
    };
    // The number of replacements matters as much as their presence. F0 9F 98 is a proper start of
    // a four-byte sequence, so it collapses into one. After ED a valid second byte ends at 9F, so
    // in ED A0 80 the lead stands alone and the other two bytes are stray: three replacements.
    for (const auto& [in, want] : cases) EXPECT_EQ(http_detail::utf8_lossy(in), want) << in;
}

// The parser gathers digit runs and groups them by four, whatever the inner nesting: [[1,2,3],[4]]
// makes one world. Signs, quotes and the letter e merely separate, so 1,-2,3e4 reads as 1, 2, 3,
// 4. Numbers under other keys do not count, and an empty list is a success with no worlds. A value
// of 4294967296 is refused instead of wrapping to 0, while leading zeros do no harm.
TEST(Sidecar, ParseHands) {
    const std::vector<World> one = {World{{1, 2, 3, 4}}};
    const std::pair<std::string, std::optional<std::vector<World>>> cases[] = {
        {"{\"hands\":[[1,2,3],[4]]}", one},
        {"{\"hands\":[1,2,3]}", std::nullopt},
        {"{\"hands\":[]}", std::vector<World>{}},
        {"{\"hands\": [ ]}", std::vector<World>{}},
        {"{\"other\":[9,9,9],\"hands\":[[1,-2,3e4]],\"more\":[5]}", one},
        {"{\"hands\":[[1,2],\"3\",[[4]]]}", one},
        {"{\"hands\":[[4294967295,0,0,0]]}", std::vector<World>{World{{4294967295u, 0, 0, 0}}}},
        {"{\"hands\":[[4294967296,0,0,0]]}", std::nullopt},
        {"{\"hands\":[[" + std::string(100, '9') + ",0,0,0]]}", std::nullopt},
        {"{\"hands\":[[00000000000000000001,2,3,4]]}", one},
        {"", std::nullopt},
        {"{\"hand\":[[1,2,3,4]]}", std::nullopt},
        {"{\"hands\":5}", std::nullopt},
        {"{\"hands\":[[1,2,3,4]", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(parse_hands(in), want) << in;
}

TEST(Sidecar, RetainValid) {
    // Hearts trump; seat 0 announces belote with the queen, so it must still hold the king.
    const CardSet hands[4] = {set_of({"QH", "KH", "7S"}), set_of({"8S", "9S", "10D"}), set_of({"10S", "JS", "7D"}),
                              set_of({"AS", "AH", "8D"})};
    // With dealer 3 the lead falls to seat 0, which is why seat 0 can play the queen first.
    GameState g = GameState::initial(hands, 3);
    g.contract = {1, 8, 0, 0};
    start_play(g);
    apply_play(g, C("QH"));
    // The real hands after the queen was played: two cards at seat 0 and three at each other seat.
    const World a{{g.hands[0], g.hands[1], g.hands[2], g.hands[3]}};
    // Exchanges 7S and 10S between seats 0 and 2. Hand sizes, the observer's hand and the
    // announced king are untouched, so this world must survive.
    const World b{{set_of({"KH", "10S"}), g.hands[1], set_of({"7S", "JS", "7D"}), g.hands[3]}};
    // Sizes fit here as well, but the king has moved to seat 2, which contradicts seat 0's
    // announcement.
    const World no_king{{set_of({"10S", "7S"}), g.hands[1], set_of({"KH", "JS", "7D"}), g.hands[3]}};
    // Seat 2 has four cards and seat 3 two, where the position requires three each.
    const World counts{{g.hands[0], g.hands[1], set_of({"10S", "JS", "7D", "AS"}), set_of({"AH", "8D"})}};
    // Seats 1 and 3 exchange 8S and AS. The sizes fit, but seat 1 is the observer and knows its
    // own hand.
    const World observer{{g.hands[0], set_of({"AS", "9S", "10D"}), g.hands[2], set_of({"8S", "AH", "8D"})}};
    std::vector<World> ws = {a, no_king, b, counts, observer, a};
    retain_valid(ws, g, 1);
    // Survivors keep their order, and the repeated world stays twice: filtering does not remove
    // duplicates.
    EXPECT_EQ(ws, (std::vector<World>{a, b, a}));

    // A king played by a seat without the queen: that seat cannot hold the queen.
    const CardSet h2[4] = {set_of({"KH", "7S"}), set_of({"QH", "8S"}), set_of({"10S"}), set_of({"AS"})};
    GameState g2 = GameState::initial(h2, 3);
    g2.contract = {1, 8, 0, 0};
    start_play(g2);
    apply_play(g2, C("KH"));
    const World own{{g2.hands[0], g2.hands[1], g2.hands[2], g2.hands[3]}};
    // Sizes are right and observer 2's hand is unchanged, so the queen at seat 0 is the one reason
    // to reject this world: holding both cards, seat 0 would have announced when playing the king.
    const World queen{{set_of({"QH"}), set_of({"7S", "8S"}), g2.hands[2], g2.hands[3]}};
    std::vector<World> ws2 = {queen, own};
    retain_valid(ws2, g2, 2);
    EXPECT_EQ(ws2, std::vector<World>{own});

    // Seats run from 0 to 3; an observer outside them raises an internal failure.
    EXPECT_THROW(retain_valid(ws2, g2, 4), InternalFailure);
}

TEST(Sidecar, AnswerFraming) {
    // The capital letter in "Chunked" checks that the header value is matched without regard to
    // case.
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n";
    // Each expected error holds just the end of the message, because the server's port is not
    // known yet. The body runs until the connection closes: a Content-Length of 2 does not shorten
    // the 14 bytes that follow. Status 299 passes while 199 and 300 fail, "0300" is read as 300,
    // and 65536 does not fit the status number, so it counts as no status line. A header without
    // its closing blank line is a truncated response.
    const std::vector<std::pair<std::string, AgentResult<std::string>>> cases = {
        {ok_answer("hello"), "hello"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nnot cut at two", "not cut at two"},
        {"HTTP/1.0 204 No Content\r\n\r\n", ""},
        {"  HTTP/1.1\t299\r\n\r\nx", "x"},
        {chunked_head + "4;x=y\r\nabcd\r\nA\r\n0123456789\r\n0\r\n\r\n", "abcd0123456789"},
        {chunked_head + "4\r\nabcd\r\n", std::unexpected(AgentError::world_source(": chunked response is malformed"))},
        {"HTTP/1.1 200 OK\r\n\r\n\xFF\xC3(\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD"},
        {"HTTP/1.1 503 Service Unavailable\r\n\r\nbusy", std::unexpected(AgentError::world_source(": HTTP 503"))},
        {"HTTP/1.1 199 Early\r\n\r\n", std::unexpected(AgentError::world_source(": HTTP 199"))},
        {"HTTP/1.1 0300 X\r\n\r\n", std::unexpected(AgentError::world_source(": HTTP 300"))},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", std::unexpected(AgentError::world_source(": truncated response"))},
        {"", std::unexpected(AgentError::world_source(": truncated response"))},
        {"garbage\r\n\r\nbody", std::unexpected(AgentError::world_source(": no status line"))},
        {"HTTP/1.1 abc OK\r\n\r\n", std::unexpected(AgentError::world_source(": no status line"))},
        {"HTTP/1.1 65536 X\r\n\r\n", std::unexpected(AgentError::world_source(": no status line"))},
        {"HTTP/1.1 99999999999999999999999 X\r\n\r\n", std::unexpected(AgentError::world_source(": no status line"))},
    };
    std::vector<std::string> answers;
    for (const auto& c : cases) answers.push_back(c.first);
    // Answers are served in the order of the table, so the loop below must make exactly one
    // request per case.
    TestServer server(answers);
    ASSERT_TRUE(server.ok());
    const std::string where = server.url() + "/p";
    for (const auto& [answer, want] : cases) {
        auto got = http_request(server.url(), "GET", "/p", std::nullopt, SHORT);
        if (want) {
            ASSERT_TRUE(got) << got.error().text;
            EXPECT_EQ(*got, *want) << answer;
        } else {
            // Puts the URL and path in front of the stored ending to form the full message.
            EXPECT_EQ(err_text(got), where + want.error().text) << answer;
        }
    }
}

TEST(Sidecar, WorldsRequestAndFilter) {
    // The second world swaps seats 1 and 2 (still valid for observer 0); the third has wrong counts.
    const std::string body = "{\"hands\":[[255,65280,16711680,4278190080],[255,16711680,65280,4278190080],"
                             "[255,1,2,3]],\"elapsed\":1.5}";
    // The body is cut after 16 bytes, hence the first chunk size of hexadecimal 10. The cut falls
    // inside the JSON, so parsing works only on the rejoined text.
    const std::string chunked = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n10\r\n" + body.substr(0, 16) +
                                "\r\n" + [&] {
                                    char hex[16];
                                    // The second size is the remaining byte count, written in
                                    // hexadecimal as the framing demands.
                                    snprintf(hex, sizeof hex, "%zX", body.size() - 16);
                                    return std::string(hex);
                                }() + "\r\n" + body.substr(16) + "\r\n0\r\n\r\n";
    TestServer server({chunked});
    ASSERT_TRUE(server.ok());
    // A path after the authority is ignored: requests go to the root.
    SidecarWorldSource src(server.url() + "/some/path/", SHORT, 0.8f);
    const GameState g = fixed_deal(3);
    src.init_deal(g, 0);
    src.observe(g, 0, 0);
    src.observe(g, 1, 12);
    NoRandom rng;
    // Five worlds are asked for, three arrive and two remain after filtering; receiving fewer than
    // requested is not an error. The position passed here still has all its cards, so each hand
    // needs eight.
    auto got = src.worlds(g, 0, 5, rng);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, (std::vector<World>{World{{255, 65280, 16711680, 4278190080u}},
                                        World{{255, 16711680, 65280, 4278190080u}}}));
    const std::string want_body =
        "{\"dealer\":3,\"hands\":[255,65280,16711680,4278190080],\"actions\":[[0,0],[1,12]],\"observer\":0,"
        "\"n_worlds\":5,\"temperature\":0.8}";
    const std::string want = "POST /play_worlds HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                             "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(want_body.size()) + "\r\n\r\n" + want_body;
    // Compares the complete list, which also proves that exactly one request was sent.
    EXPECT_EQ(server.requests(), std::vector<std::string>{want});
}

TEST(Sidecar, WorldsErrors) {
    // One answer per call below, in order. The 204 passes the status check but has an empty body,
    // so it fails in parsing with 0 bytes; the last two bodies are 17 bytes long.
    TestServer server({"HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 503 Service Unavailable\r\n\r\n",
                       ok_answer("{\"hands\":[1,2,3]}"), ok_answer("{\"hands\":[1,2,3]}")});
    ASSERT_TRUE(server.ok());
    SidecarWorldSource src(server.url() + "/", SHORT, 1.0f);
    const GameState g = fixed_deal(0);
    src.init_deal(g, 1);
    NoRandom rng;
    // Does for results that hold worlds what err_text does for strings.
    const auto text = [&](auto r) {
        EXPECT_FALSE(r.has_value());
        if (!r) {
            EXPECT_EQ(r.error().kind, AgentError::Kind::WorldSource);
        }
        return r ? std::string("<ok>") : r.error().text;
    };
    // A malformed body is reported as the endpoint, then the path within the sentence; the HTTP
    // status failure on the next call has the path joined to the URL.
    EXPECT_EQ(text(src.worlds(g, 1, 3, rng)), server.url() + ": malformed /play_worlds response (0 bytes)");
    EXPECT_EQ(text(src.worlds(g, 1, 3, rng)), server.url() + "/play_worlds: HTTP 503");
    EXPECT_EQ(text(src.worlds(g, 1, 3, rng)), server.url() + ": malformed /play_worlds response (17 bytes)");
    EXPECT_EQ(text(src.auction_deals(1, 3)), server.url() + ": malformed /auction_deals response (17 bytes)");
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_TRUE(reqs[3].starts_with("POST /auction_deals HTTP/1.1\r\n"));
    // A bad seat is a caller's mistake and throws, whereas trouble with the server comes back as
    // an error value.
    EXPECT_THROW((void)src.worlds(g, 4, 1, rng), InternalFailure);
}

TEST(Sidecar, AuctionDeals) {
    TestServer server({ok_answer("{\"hands\":[[1,2,3,4],[5,6,7,8]]}")});
    ASSERT_TRUE(server.ok());
    SidecarWorldSource src(server.url(), SHORT, 1.0f);
    auto got = src.auction_deals(2, 6);
    ASSERT_TRUE(got) << got.error().text;
    // These hands overlap (3 contains the cards of both 1 and 2), so they could not come from a
    // real deal; they show that the answer is passed on as parsed.
    EXPECT_EQ(*got, (std::vector<World>{World{{1, 2, 3, 4}}, World{{5, 6, 7, 8}}}));  // not filtered
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].find("\"observer\":2,\"n_worlds\":6,"), std::string::npos);
}

TEST(Sidecar, NoWorldsAskedSendsNothing) {
    // Nothing accepts here, but a connection attempt would wait in the backlog and be seen by
    // pending().
    Listener l;
    ASSERT_GE(l.fd, 0);
    SidecarWorldSource src(l.url(), SHORT, 1.0f);
    const uint64_t rr = RR.load();
    NoRandom rng;
    // Zero worlds is answered locally with an empty success.
    auto got = src.worlds(fixed_deal(0), 0, 0, rng);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
    EXPECT_FALSE(l.pending());
    EXPECT_EQ(RR.load(), rr);
}

TEST(Sidecar, RoundRobin) {
    // With a single endpoint the index is 0 and the counter stays put, as the comparison with r0
    // confirms.
    EXPECT_EQ(next_endpoint_index(1), 0u);
    const uint64_t r0 = RR.load();
    EXPECT_EQ(next_endpoint_index(1), 0u);
    EXPECT_EQ(RR.load(), r0);
    // The index is the counter's value before the increment, modulo the number of endpoints: a
    // counter at 7 with three endpoints gives 1 and leaves 8.
    EXPECT_EQ(next_endpoint_index(3), r0 % 3);
    EXPECT_EQ(RR.load(), r0 + 1);

    const std::string empty = ok_answer("{\"hands\":[]}");
    NoRandom rng;
    const GameState g = fixed_deal(0);
    {
        TestServer one({empty, empty});
        ASSERT_TRUE(one.ok());
        SidecarWorldSource src(one.url(), SHORT, 1.0f);
        const uint64_t before = RR.load();
        ASSERT_TRUE(src.worlds(g, 0, 1, rng));
        ASSERT_TRUE(src.worlds(g, 0, 1, rng));
        EXPECT_EQ(RR.load(), before);
        EXPECT_EQ(one.count(), 2u);
    }
    // Two answers each are enough, because four alternating requests divide evenly.
    TestServer a({empty, empty}), b({empty, empty});
    ASSERT_TRUE(a.ok() && b.ok());
    SidecarWorldSource src(a.url() + "," + b.url(), SHORT, 1.0f);
    const uint64_t before = RR.load();
    std::vector<char> order;
    for (int i = 0; i < 4; ++i) {
        // Whichever server's count grew took the request. This relies on the request having been
        // counted by the time the answer is back.
        const size_t na = a.count();
        ASSERT_TRUE(src.worlds(g, 0, 1, rng));
        order.push_back(a.count() > na ? 'a' : 'b');
    }
    EXPECT_EQ(RR.load(), before + 4);
    const std::vector<char> even = {'a', 'b', 'a', 'b'}, odd = {'b', 'a', 'b', 'a'};
    // Earlier calls have moved the counter, so the first endpoint depends on its parity: starting
    // from 5, 5 % 2 is 1 and b goes first.
    EXPECT_EQ(order, before % 2 == 0 ? even : odd);
}

TEST(Sidecar, HealthCheck) {
    // Two answers, because this server is checked once alone and once as the first of a pair.
    TestServer good({ok_answer("fine"), ok_answer("fine")});
    TestServer busy({"HTTP/1.1 503 Service Unavailable\r\n\r\n"});
    ASSERT_TRUE(good.ok() && busy.ok());
    SidecarWorldSource ok_src(good.url() + "/", SHORT, 1.0f);
    EXPECT_TRUE(ok_src.health_check());
    EXPECT_EQ(good.requests(), std::vector<std::string>{"GET /health HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                         std::to_string(good.port()) +
                                                         "\r\nConnection: close\r\n\r\n"});

    // Endpoints are checked in list order. The first passes, so the error must name the second
    // one.
    SidecarWorldSource two(good.url() + "," + busy.url(), SHORT, 1.0f);
    auto h = two.health_check();
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind, AgentError::Kind::WorldSource);
    EXPECT_EQ(h.error().text, busy.url() + "/health: HTTP 503");

    // The first failure stops the check: the later endpoint is not contacted.
    Listener later;
    const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
    SidecarWorldSource stop(dead + "," + later.url(), SHORT, 1.0f);
    auto h2 = stop.health_check();
    ASSERT_FALSE(h2);
    EXPECT_EQ(h2.error().text, dead + "/health: connect: Connection refused (os error 111)");
    EXPECT_FALSE(later.pending());
}

TEST(Sidecar, StageFailures) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
    EXPECT_EQ(err_text(http_request(dead, "GET", "/health", std::nullopt, SHORT)),
              dead + "/health: connect: Connection refused (os error 111)");
    // 99999 exceeds the largest port, 65535. The URL is accepted as text and the port is refused
    // in the connect stage.
    EXPECT_EQ(err_text(http_request("http://127.0.0.1:99999", "GET", "/health", std::nullopt, SHORT)),
              "http://127.0.0.1:99999/health: connect: invalid port value");

    // A listener that never accepts: connecting succeeds through the backlog.
    Listener l;
    ASSERT_GE(l.fd, 0);
    // A zero socket timeout conventionally means waiting without limit, so 0ms must be an error,
    // not an endless read. The message names the timeout stage, which is reached because
    // connecting succeeded.
    EXPECT_EQ(err_text(http_request(l.url(), "POST", "/play_worlds", std::string_view("{}"), 0ms)),
              l.url() + "/play_worlds: set timeout: Invalid argument (os error 22)");
    SidecarWorldSource zero(l.url(), 0ms, 1.0f);
    auto z = zero.health_check();
    ASSERT_FALSE(z);
    EXPECT_EQ(z.error().text, l.url() + "/health: set timeout: Invalid argument (os error 22)");

    const auto t0 = std::chrono::steady_clock::now();
    // An expired read timeout shows up as the system's "try again" error. The request was sent,
    // but nobody will answer it.
    EXPECT_EQ(err_text(http_request(l.url(), "GET", "/health", std::nullopt, 50ms)),
              l.url() + "/health: read: Resource temporarily unavailable (os error 11)");
    // A wide margin over 50ms for slow machines, yet tight enough to show that the timeout took
    // effect.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(Sidecar, HostWithNulByteIsRefusedBeforeConnecting) {
    // The address test reads the host as a C string and would stop at the NUL.
    Listener l;
    ASSERT_GE(l.fd, 0);
    const std::string port = std::to_string(l.port);
    // The explicit lengths keep the bytes after the NUL; building from the literal alone would
    // stop there and test an ordinary host.
    for (const std::string& host : {std::string("127.0.0.1\0x", 11), std::string("[::1\0]", 6),
                                   std::string("local\0host", 10)}) {
        const std::string base = "http://" + host + ":" + port;
        EXPECT_EQ(err_text(http_request(base, "GET", "/health", std::nullopt, SHORT)),
                  base + "/health: connect: host name holds a NUL byte");
    }
    // The first host reads as the listener's own address up to the NUL, so a pending connection
    // would mean that it had been cut short and used.
    EXPECT_FALSE(l.pending());
}

TEST(Sidecar, Ipv6Literal) {
    TestServer server({ok_answer("v6")}, true);
    // A machine without IPv6 loopback skips the test instead of failing it.
    if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback";
    const std::string base = "http://[::1]:" + std::to_string(server.port());
    auto got = http_request(base, "GET", "/health", std::nullopt, SHORT);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, "v6");
    ASSERT_EQ(server.requests().size(), 1u);
    // The Host header must keep the brackets, or the port could not be told from the address.
    EXPECT_TRUE(server.requests()[0].starts_with("GET /health HTTP/1.1\r\nHost: [::1]:" +
                                                 std::to_string(server.port()) + "\r\n"));
}

TEST(Sidecar, HostNameTriesEveryAddress) {
    // "localhost" may resolve to ::1 first, where nothing listens: the next address is tried.
    TestServer server({ok_answer("named")});
    ASSERT_TRUE(server.ok());
    const std::string base = "http://localhost:" + std::to_string(server.port());
    auto got = http_request(base, "GET", "/health", std::nullopt, SHORT);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, "named");
    // The header carries the name from the URL, not the address that finally accepted.
    EXPECT_TRUE(server.requests().at(0).starts_with("GET /health HTTP/1.1\r\nHost: localhost:" +
                                                    std::to_string(server.port()) + "\r\n"));
}

TEST(Sidecar, OversizedAnswerIsRefused) {
    std::string answer = "HTTP/1.1 200 OK\r\n\r\n";
    // The limit covers the whole answer, header included, so padding the total to one byte over is
    // the smallest case that must fail.
    answer.resize(HTTP_MAX_ANSWER_BYTES + 1, 'x');
    TestServer server({std::move(answer)});
    ASSERT_TRUE(server.ok());
    // The refusal comes from the read stage even though the status line says 200. The limit in the
    // text is 64 * 1024 * 1024.
    EXPECT_EQ(err_text(http_request(server.url(), "GET", "/big", std::nullopt, SHORT)),
              server.url() + "/big: read: answer longer than 67108864 bytes");
}
