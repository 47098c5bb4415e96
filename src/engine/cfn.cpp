/*
 * Turns a GameState into a line of three space-separated sections (dealer and hands, tricks,
 * contract or auction) and reads such a line back. The writer lists just the cards still held, so
 * the reader must work out who played each trick card, give it back to that seat and replay the
 * play on a fresh state. Bad text comes back as a CfnError value, while a broken state in the
 * writer ends in fail.
 */
#include "engine/cfn.h"

#include <array>

#include "engine/game.h"
#include "engine/strfmt.h"

namespace mirbex {

namespace {

// A character's position is its rank number, so the ten (T) sits above the king. Writer and reader
// share these tables, and moving an entry would change what existing texts mean.
constexpr std::array<char, 8> RANK_CHARS = {'7', '8', '9', 'J', 'Q', 'K', 'T', 'A'};
constexpr std::array<char, 4> SUIT_CHARS = {'s', 'h', 'd', 'c'};
constexpr std::array<char, 4> SEAT_CHARS = {'N', 'E', 'S', 'W'};

CfnError err(CfnErrorKind kind, std::string text) { return {kind, std::move(text)}; }

// The parts are views into s, so the text behind it must outlive them. There is always at least
// one part, and neighbouring separators give empty ones: "a//b" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}

std::string card_text(Card c) {
    c = card_index(c);
    return {RANK_CHARS[rank_of(c)], SUIT_CHARS[suit_of(c)]};
}

char seat_char(unsigned s) { return SEAT_CHARS[seat_index(s)]; }
char suit_char(unsigned s) { return SUIT_CHARS[suit_index(s)]; }

// Level 9 with trump 1, team 0 and coinche 1 gives "90hNSx".
std::string resolved_contract(const Contract& c) {
    std::string s = strfmt("{}{}{}", c.level * 10, suit_char(c.trump),
                           checked(c.team, 2, "contract team out of range") == 0 ? "NS" : "EW");
    switch (c.coinche) {
        case 0: break;
        case 1: s += "x"; break;
        case 2: s += "xx"; break;
        default: fail("coinche level out of range");
    }
    return s;
}

// An unsigned decimal with an optional leading '+', at most `max`.
bool parse_number(std::string_view s, uint32_t max, uint32_t& out) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + static_cast<unsigned>(ch - '0');
        // Testing after each digit keeps v at or below max before the next multiplication, so a
        // very long digit string cannot overflow the 64-bit value.
        if (v > max) return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

// Contract value in points -> level (value / 10, 25 for capot).
bool parse_value(std::string_view s, uint8_t& level) {
    uint32_t v = 0;
    if (!parse_number(s, 0xFFFFFFFFu, v)) return false;
    if (v == 250) {
        level = CAPOT_LEVEL;
        return true;
    }
    // Only the tens from 80 to 160 pass, which is why 250 is picked out first: "90" gives level 9,
    // "85" is refused.
    if (v < 80 || v > 160 || v % 10 != 0) return false;
    level = static_cast<uint8_t>(v / 10);
    return true;
}

// Reads what follows "bid:", so "90hN/p1/c0/E" sets level 9, suit 1, bidder 0, one pass, no
// coinche and player 1. The bid fields are written before the later parts are checked, so after a
// false return g may be half filled and must not be used.
bool parse_auction(std::string_view rest, GameState& g) {
    const auto parts = split(rest, '/');
    if (parts.size() < 3) return false;
    if (parts[0] == "0") {
        g.bid_level = g.bid_suit = g.bidder = 0;
    } else {
        const std::string_view p = parts[0];
        // Seat and suit are taken from the end because the value varies in length; with fewer than
        // three characters the index p.size() - 2 could wrap around.
        if (p.size() < 3) return false;
        const auto bidder = char_to_player(p.back());
        const auto suit = char_to_suit(p[p.size() - 2]);
        uint8_t level = 0;
        if (!bidder || !suit || !parse_value(p.substr(0, p.size() - 2), level)) return false;
        g.bid_level = level;
        g.bid_suit = *suit;
        g.bidder = *bidder;
    }
    uint32_t passes = 0, coinche = 0;
    // The limit of 255 makes the later casts to uint8_t lossless.
    if (parts[1].empty() || parts[1][0] != 'p' || !parse_number(parts[1].substr(1), 255, passes))
        return false;
    std::string_view to_act = parts[2];
    // With four parts the third is the coinche. With three, the form to_cfn writes at bid level 0,
    // the coinche stays 0 and the third part is the player to act.
    if (parts.size() == 4) {
        if (parts[2].empty() || parts[2][0] != 'c' ||
            !parse_number(parts[2].substr(1), 255, coinche))
            return false;
        to_act = parts[3];
    }
    if (to_act.size() != 1) return false;
    const auto player = char_to_player(to_act[0]);
    if (!player) return false;
    g.passes = static_cast<uint8_t>(passes);
    g.bid_coinche = static_cast<uint8_t>(coinche);
    g.player = *player;
    g.set_phase(Phase::Bidding);
    return true;
}

// Peels the text from the right: "90hNSx" loses x, then NS, then h, and leaves 90 for parse_value.
// g is written only once everything has parsed, so a false return leaves it untouched.
bool parse_resolved(std::string_view s, GameState& g) {
    uint8_t coinche = 0;
    // "xx" must be tried first, since it also ends with "x".
    if (s.ends_with("xx")) {
        coinche = 2;
        s.remove_suffix(2);
    } else if (s.ends_with("x")) {
        coinche = 1;
        s.remove_suffix(1);
    }
    uint8_t team = 0;
    if (s.ends_with("NS")) team = 0;
    else if (s.ends_with("EW")) team = 1;
    else return false;
    s.remove_suffix(2);
    if (s.empty()) return false;
    const auto trump = char_to_suit(s.back());
    s.remove_suffix(1);
    uint8_t level = 0;
    if (!trump || !parse_value(s, level)) return false;
    g.contract = {*trump, level, team, coinche};
    g.set_phase(Phase::Playing);
    return true;
}

// Length in bytes of the UTF-8 character starting at s[i] (clamped to the text).
size_t utf8_len(std::string_view s, size_t i) {
    // Judges by the first byte alone, so 0xC3 starts a two-byte character. from_cfn uses the
    // length to quote a whole character in its error.
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return std::min(n, s.size() - i);
}

}  // namespace

std::string CfnError::display() const {
    switch (kind) {
        case CfnErrorKind::InvalidFormat: return "invalid CFN format: " + text;
        case CfnErrorKind::InvalidDealer: return "invalid dealer: " + text;
        case CfnErrorKind::InvalidHand: return "invalid hand: " + text;
        case CfnErrorKind::InvalidCard: return "invalid card: " + text;
        case CfnErrorKind::InvalidContract: return "invalid contract: " + text;
        case CfnErrorKind::InvalidTrick: return "invalid trick: " + text;
        case CfnErrorKind::OverlappingCards: return "overlapping cards between hands/tricks";
    }
    return "invalid CFN";
}

std::string to_cfn(const GameState& g) {
    std::string hands;
    for (unsigned s = 0; s < 4; ++s) {
        if (s) hands += '/';
        // An empty hand is a single dash; a hand with cards has three dots even where suits are
        // empty, so ace and seven of suit 0 alone give "A7...".
        if (!g.hands[s]) {
            hands += '-';
            continue;
        }
        for (unsigned suit = 0; suit < 4; ++suit) {
            if (suit) hands += '.';
            const uint8_t m = suit_byte(g.hands[s], suit);
            for (int r = 7; r >= 0; --r)
                if ((m >> r) & 1) hands += RANK_CHARS[r];
        }
    }

    std::string tricks;
    const unsigned done = checked(g.completed_tricks(), 9, "more than eight tricks");
    // The history stores cards by seat, not by order of play. The leader is therefore followed
    // from the seat after the dealer through trick_winner, and each trick is written starting with
    // its leader.
    unsigned leader = next_seat(seat_index(g.dealer));
    for (unsigned i = 0; i < done; ++i) {
        uint8_t t[4];
        for (unsigned s = 0; s < 4; ++s) t[s] = (g.trick_history[i] >> (8 * s)) & 0xFF;
        if (i) tricks += '/';
        for (unsigned k = 0; k < 4; ++k) tricks += card_text(t[(leader + k) & 3]);
        leader = trick_winner(t, leader, suit_index(g.contract.trump));
    }
    // apply_play leaves the eighth trick on the table when it sets Done, and that trick is already
    // in the history; without the phase test it would be written twice.
    if (g.trick_len > 0 && g.phase() != Phase::Done) {
        const unsigned len = checked(g.trick_len, 5, "trick length out of range");
        const unsigned lead = seat_index(g.trick_lead);
        if (done) tricks += '/';
        for (unsigned k = 0; k < len; ++k) tricks += card_text(g.trick[(lead + k) & 3]);
    }
    if (tricks.empty()) tricks = "-";

    std::string contract;
    switch (g.phase()) {
        case Phase::Bidding:
            if (g.bid_level == 0)
                contract = strfmt("bid:0/p{}/{}", g.passes, seat_char(g.player));
            else
                contract = strfmt("bid:{}{}{}/p{}/c{}/{}", g.bid_level * 10, suit_char(g.bid_suit),
                                  seat_char(g.bidder), g.passes, g.bid_coinche, seat_char(g.player));
            break;
        case Phase::Playing: contract = resolved_contract(g.contract); break;
        case Phase::Done:
            // Level 0 when Done is a deal passed out. A played-out deal is written like one in
            // play, and from_cfn gets back to Done by replaying its eight tricks.
            contract = g.contract.level == 0 ? "0" : resolved_contract(g.contract);
            break;
        default: fail("invalid phase");
    }
    return strfmt("{}:{} {} {}", seat_char(g.dealer), hands, tricks, contract);
}

std::expected<uint8_t, CfnError> char_to_rank(char c) {
    for (uint8_t r = 0; r < 8; ++r)
        if (RANK_CHARS[r] == c) return r;
    return std::unexpected(err(CfnErrorKind::InvalidCard, strfmt("unknown rank '{}'", c)));
}

std::expected<Suit, CfnError> char_to_suit(char c) {
    for (uint8_t s = 0; s < 4; ++s)
        if (SUIT_CHARS[s] == c) return s;
    return std::unexpected(err(CfnErrorKind::InvalidCard, strfmt("unknown suit '{}'", c)));
}

std::expected<Seat, CfnError> char_to_player(char c) {
    for (uint8_t s = 0; s < 4; ++s)
        if (SEAT_CHARS[s] == c) return s;
    return std::unexpected(err(CfnErrorKind::InvalidDealer, strfmt("unknown player '{}'", c)));
}

// Tells three forms apart: exactly "0" is a passed-out deal, the prefix "bid:" an auction, and
// anything else must be a settled contract. The error quotes the whole section, whichever piece of
// it failed.
std::expected<void, CfnError> parse_contract_section(std::string_view section, GameState& g) {
    if (section == "0") {
        g.contract = {};
        g.set_phase(Phase::Done);
        return {};
    }
    if (section.starts_with("bid:")) {
        if (!parse_auction(section.substr(4), g))
            return std::unexpected(err(CfnErrorKind::InvalidContract, std::string(section)));
        return {};
    }
    if (!parse_resolved(section, g))
        return std::unexpected(err(CfnErrorKind::InvalidContract, std::string(section)));
    return {};
}

// Needs the dealer, the contract and the full hands from before the first card already in g.
// Clears the play fields, then lets apply_play rebuild points, voids, belote and history card by
// card. On an error g stays at the position before the refused card.
std::expected<void, CfnError> replay_tricks(GameState& g, std::span<const Card> cards) {
    g.set_phase(Phase::Playing);
    g.trick_lead = g.player = next_seat(seat_index(g.dealer));
    g.trick_len = 0;
    for (auto& t : g.trick) t = NO_CARD;
    g.pts[0] = g.pts[1] = 0;
    g.tricks[0] = g.tricks[1] = 0;
    g.played = 0;
    for (auto& v : g.voids) v = 0;
    g.belote[0] = g.belote[1] = 0;
    g.belote_holder[0] = g.belote_holder[1] = 0;
    // Bytes of 0xFF are no card index, so belote_facts finds nothing in tricks not yet played.
    for (auto& t : g.trick_history) t = 0xFFFFFFFFu;
    for (Card c : cards) {
        // apply_play sets Done after the 32nd card. from_cfn cannot get here, because it refuses
        // repeated trick cards and only 32 cards exist.
        if (g.phase() != Phase::Playing) fail("card replayed after the last trick");
        const Seat p = seat_index(g.player);
        // apply_play does not test ownership and would count a card the player never had.
        if (!(g.hands[p] & card_bit(c)))
            return std::unexpected(err(CfnErrorKind::InvalidTrick,
                                       strfmt("player {} doesn't have card {} ({})", p, card_text(c),
                                              cardset_str(g.hands[p]))));
        apply_play(g, c);
    }
    return {};
}

// The order of the steps matters: the contract gives the trump, the trump gives the trick winners,
// and these give the owners of the played cards. Full hands exist only after that, so the real
// state is built late.
std::expected<CfnPosition, CfnError> from_cfn(std::string_view text) {
    using K = CfnErrorKind;
    const auto fail_with = [](K kind, std::string t) { return std::unexpected(err(kind, std::move(t))); };

    // 1. Three sections.
    const auto sections = split(text, ' ');
    if (sections.size() != 3)
        return fail_with(K::InvalidFormat,
                         strfmt("expected 3 space-separated sections, got {}", sections.size()));

    // 2. Dealer.
    const std::string_view first = sections[0];
    const size_t colon = first.find(':');
    if (colon == std::string_view::npos)
        return fail_with(K::InvalidFormat, "missing ':' in hands section");
    const std::string_view dealer_text = first.substr(0, colon);
    if (dealer_text.size() != 1) return fail_with(K::InvalidDealer, std::string(dealer_text));
    const auto dealer = char_to_player(dealer_text[0]);
    if (!dealer) return std::unexpected(dealer.error());

    // 3. Hands.
    const auto hand_texts = split(first.substr(colon + 1), '/');
    if (hand_texts.size() != 4)
        return fail_with(K::InvalidHand, strfmt("expected 4 hands, got {}", hand_texts.size()));
    CardSet hands[4] = {};
    CardSet seen = 0;
    for (unsigned seat = 0; seat < 4; ++seat) {
        const std::string_view h = hand_texts[seat];
        if (h == "-") continue;
        const auto groups = split(h, '.');
        if (groups.size() != 4)
            return fail_with(K::InvalidHand,
                             strfmt("expected 4 suit groups, got {} in '{}'", groups.size(), h));
        for (unsigned suit = 0; suit < 4; ++suit) {
            const std::string_view grp = groups[suit];
            for (size_t i = 0; i < grp.size();) {
                const size_t n = utf8_len(grp, i);
                // A multi-byte character skips the lookup. The default value it gets here is never
                // used, as n is tested first below.
                const auto rank = n == 1 ? char_to_rank(grp[i]) : std::expected<uint8_t, CfnError>{};
                if (n != 1 || !rank)
                    return fail_with(K::InvalidHand,
                                     strfmt("unknown rank '{}' in '{}'", grp.substr(i, n), h));
                const CardSet b = bit(make_card(suit, *rank));
                if ((seen & b) && !(hands[seat] & b))  // a repeat within the hand is accepted
                    return fail_with(K::OverlappingCards, "");
                hands[seat] |= b;
                seen |= b;
                i += n;
            }
        }
    }

    // 4. Trick cards, one list in the order written.
    std::vector<Card> trick_cards;
    if (sections[1] != "-") {
        for (std::string_view grp : split(sections[1], '/')) {
            if (grp.empty()) continue;
            if (grp.size() % 2) return fail_with(K::InvalidTrick, strfmt("odd-length trick group '{}'", grp));
            if (grp.size() > 8)
                return fail_with(K::InvalidTrick, strfmt("trick has {} cards (max 4)", grp.size() / 2));
            for (size_t i = 0; i < grp.size(); i += 2) {
                // Catches bytes of multi-byte characters before the lookups, whose messages would
                // quote half a character.
                if (static_cast<unsigned char>(grp[i]) >= 0x80 ||
                    static_cast<unsigned char>(grp[i + 1]) >= 0x80)
                    return fail_with(K::InvalidCard, "incomplete card");
                const auto rank = char_to_rank(grp[i]);
                if (!rank) return std::unexpected(rank.error());
                const auto suit = char_to_suit(grp[i + 1]);
                if (!suit) return std::unexpected(suit.error());
                const Card c = make_card(*suit, *rank);
                // The hands section lists unplayed cards, so a trick card found in a hand or an
                // earlier trick is a conflict.
                if (seen & bit(c)) return fail_with(K::OverlappingCards, "");
                seen |= bit(c);
                trick_cards.push_back(c);
            }
        }
    }

    // 5. The contract once into a scratch state, for the trump and the form.
    GameState scratch{};
    if (auto r = parse_contract_section(sections[2], scratch); !r) return std::unexpected(r.error());
    if (!trick_cards.empty() && scratch.phase() == Phase::Bidding)
        return fail_with(K::InvalidTrick, "tricks present but contract is bidding");
    // "0" is a deal passed out: no card was ever played in it.
    if (!trick_cards.empty() && scratch.phase() == Phase::Done)
        return fail_with(K::InvalidTrick, "tricks present but no contract");

    // 6. Give the trick cards back to the seats that played them.
    const unsigned trump = scratch.contract.trump;
    unsigned leader = next_seat(*dealer);
    // Tricks are cut every four cards, whatever '/' groups were written. With dealer N the first
    // leader is 1, so the fourth card goes to seat (1 + 3) & 3 = 0.
    for (size_t start = 0; start < trick_cards.size(); start += 4) {
        uint8_t t[4] = {NO_CARD, NO_CARD, NO_CARD, NO_CARD};
        const size_t n = std::min<size_t>(4, trick_cards.size() - start);
        for (size_t k = 0; k < n; ++k) {
            const Seat s = (leader + k) & 3;
            t[s] = trick_cards[start + k];
            hands[s] |= bit(t[s]);
        }
        if (n == 4) leader = trick_winner(t, leader, trump);
    }

    // 7. The position around these hands.
    GameState g = GameState::initial(hands, *dealer);
    if (auto r = parse_contract_section(sections[2], g); !r) return std::unexpected(r.error());

    // 8-9. Replay the play.
    if (!trick_cards.empty()) {
        if (auto r = replay_tricks(g, trick_cards); !r) return std::unexpected(r.error());
    } else if (g.phase() == Phase::Playing) {
        // With no card to replay, replay_tricks has not run, so the first lead is set here.
        g.trick_lead = g.player = next_seat(*dealer);
    }
    if (g.phase() != Phase::Bidding && g.completed_tricks() == 8) g.set_phase(Phase::Done);

    // 10. The play history.
    CfnPosition pos{g, {}, {}};
    pos.play_order.reserve(32);
    const auto record = [&pos](Seat s, Card c) {
        pos.play_order.push_back(c);
        pos.played_by[s] |= bit(c);
    };
    // Walks the rebuilt history from the first leader again, since each entry is stored by seat
    // and play_order needs the order of play.
    leader = next_seat(*dealer);
    for (unsigned i = 0; i < g.completed_tricks(); ++i) {
        uint8_t t[4];
        for (unsigned s = 0; s < 4; ++s) t[s] = (g.trick_history[i] >> (8 * s)) & 0xFF;
        for (unsigned k = 0; k < 4; ++k) record((leader + k) & 3, t[(leader + k) & 3]);
        leader = trick_winner(t, leader, g.contract.trump);
    }
    // Once Done, g.trick still holds the eighth trick, which the loop above has recorded.
    if (g.phase() == Phase::Playing)
        for (unsigned k = 0; k < g.trick_len; ++k) {
            const Seat s = (g.trick_lead + k) & 3;
            record(s, g.trick[s]);
        }
    return pos;
}

}  // namespace mirbex
