/*
 * Ranks 8-card hands into dense class ids and back, and describes them by a readable code and a
 * matador count. Both rankings sort the interchangeable suit masks in descending order and add up,
 * suit by suit, how many sequences come earlier according to the SEQ table; unrank_masks walks the
 * same table backwards. The trump variant first picks a block by trump mask through TRUMP_PREFIX
 * and ranks only the three side suits inside it. The tables are compile-time constants, so no call
 * depends on an earlier one.
 */
#include "hand_class.h"

#include <algorithm>
#include <tuple>

#include "engine/strfmt.h"

namespace mirbex {

namespace {

using hand_class_detail::SEQ;
using hand_class_detail::TRUMP_PREFIX;

// Count of sequences whose first mask is below `mask` (0 for an empty mask).
uint32_t below(unsigned d, unsigned mask, unsigned k) { return mask == 0 ? 0 : SEQ[d][mask - 1][k]; }

// The ranking starts from k = 8 and subtracts each suit's count; with another number of cards, k
// would wrap or the id would stop being unique.
void require_eight(CardSet hand) {
    if (popcount(hand) != 8) fail("hand class of a hand without 8 cards");
}

// Unranks `d` non-increasing masks holding `k` cards from `id` (below SEQ[d][255][k]).
void unrank_masks(uint32_t id, unsigned d, unsigned k, uint8_t* out) {
    for (; d > 0; --d) {
        // The smallest x whose count exceeds id is the next mask. SEQ grows at x only when
        // popcount(x) <= k, so k cannot wrap below.
        unsigned x = 0;
        while (id >= SEQ[d][x][k]) ++x;  // id < SEQ[d][255][k] keeps x below 256
        // What remains is the rank among sequences starting with x, and it is below SEQ[d -
        // 1][x][k - popcount(x)]. The next mask therefore cannot exceed x, which keeps the output
        // non-increasing.
        id -= below(d, x, k);
        k -= popcount(x);
        *out++ = static_cast<uint8_t>(x);
    }
}

}  // namespace

std::string SideSuit::display() const {
    if (length == 0) return "-";
    const char* label = ace && ten ? "AT" : ace ? "A" : ten ? "T" : "x";
    return strfmt("{}{}", label, length);
}

uint32_t hand_class_id(CardSet hand) {
    require_eight(hand);
    std::array<uint8_t, 4> s = {suit_byte(hand, 0), suit_byte(hand, 1), suit_byte(hand, 2),
                                suit_byte(hand, 3)};
    // Sorting makes the id independent of which suit holds which mask.
    std::sort(s.begin(), s.end(), std::greater<>());
    unsigned k = 8;
    uint32_t id = 0;
    for (unsigned i = 0; i < 4; ++i) {
        // Eight cards in one suit sort to 255, 0, 0, 0: the first step adds SEQ[4][254][8] =
        // 472578, the later ones 0, giving the last id. Masks 3, 3, 3, 3 give id 0.
        id += below(4 - i, s[i], k);
        k -= popcount(s[i]);
    }
    return id;
}

std::expected<CardSet, std::string> hand_from_class_id(uint32_t class_id) {
    if (class_id >= NUM_HAND_CLASSES) return std::unexpected(CLASS_ID_OUT_OF_RANGE);
    uint8_t m[4];
    unrank_masks(class_id, 4, 8, m);
    CardSet h = 0;
    // The largest mask goes to suit 0, so the result is one representative of the class, not
    // necessarily the hand that was ranked.
    for (unsigned s = 0; s < 4; ++s) h |= static_cast<CardSet>(m[s]) << (8 * s);
    return h;
}

uint32_t hand_class_id_trump(CardSet hand, Suit trump) {
    require_eight(hand);
    trump = suit_index(trump);
    const uint8_t t = suit_byte(hand, trump);
    std::array<uint8_t, 3> a{};
    for (unsigned s = 0, i = 0; s < 4; ++s)
        if (s != trump) a[i++] = suit_byte(hand, s);
    std::sort(a.begin(), a.end(), std::greater<>());
    unsigned k = 8 - popcount(t);
    // Skips the classes with a smaller trump mask. With all eight trumps t is 255 and the id is
    // 1820802, the last one.
    uint32_t id = TRUMP_PREFIX[t];
    for (unsigned i = 0; i < 3; ++i) {
        id += below(3 - i, a[i], k);
        k -= popcount(a[i]);
    }
    return id;
}

std::expected<CardSet, std::string> hand_from_class_id_trump(uint32_t class_id) {
    if (class_id >= NUM_HAND_CLASSES_TRUMP) return std::unexpected(CLASS_ID_OUT_OF_RANGE);
    // Largest t with P[t] <= id; P[0] = 0 so there is always one.
    const auto it = std::upper_bound(TRUMP_PREFIX.begin(), TRUMP_PREFIX.end(), class_id);
    // For the last id upper_bound returns end(), and stepping back one gives t = 255.
    const unsigned t = static_cast<unsigned>(it - TRUMP_PREFIX.begin()) - 1;
    uint8_t m[3];
    unrank_masks(class_id - TRUMP_PREFIX[t], 3, 8 - popcount(t), m);
    CardSet h = t;
    for (unsigned i = 0; i < 3; ++i) h |= static_cast<CardSet>(m[i]) << (8 * (i + 1));
    return h;
}

std::expected<Suit, std::string> check_trump(unsigned trump) {
    if (trump >= 4) return std::unexpected(TRUMP_OUT_OF_RANGE);
    return static_cast<Suit>(trump);
}

std::string quoted_text(std::string_view s) {
    std::string out = "\"";
    // The unsigned type matters: bytes from 0x80 up must not turn negative and pass the control
    // test, so UTF-8 text is copied unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static constexpr char HEX[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += HEX[c >> 4];
                    out += HEX[c & 15];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::expected<HandCodeLevel, std::string> parse_hand_code_level(std::string_view level) {
    if (level == "length") return HandCodeLevel::Length;
    if (level == "trump") return HandCodeLevel::Trump;
    if (level == "shape") return HandCodeLevel::Shape;
    if (level == "tops") return HandCodeLevel::Tops;
    if (level == "full") return HandCodeLevel::Full;
    return std::unexpected(
        strfmt("niveau inconnu : {} (length|trump|shape|tops|full)", quoted_text(level)));
}

std::string hand_code(CardSet hand, Suit trump, HandCodeLevel level) {
    trump = suit_index(trump);
    const uint8_t t = suit_byte(hand, trump);
    const auto held = [t](unsigned r) { return (t >> r) & 1u; };
    const bool belote = held(RK) && held(RQ);

    std::array<SideSuit, 3> sides{};
    for (unsigned s = 0, i = 0; s < 4; ++s) {
        if (s == trump) continue;
        const uint8_t m = suit_byte(hand, s);
        sides[i++] = {static_cast<bool>((m >> RA) & 1), static_cast<bool>((m >> R10) & 1),
                      static_cast<uint8_t>(popcount(m))};
    }
    // Longest side first, then ace, then ten, so hands that differ only by swapped side suits get
    // the same code.
    const auto key = [](const SideSuit& x) { return std::tuple(x.length, x.ace, x.ten); };
    std::stable_sort(sides.begin(), sides.end(),
                     [&](const SideSuit& a, const SideSuit& b) { return key(a) > key(b); });

    const bool keep_honours = level != HandCodeLevel::Length;
    // These comparisons rely on the declaration order of HandCodeLevel, from coarsest to finest.
    const bool keep_lengths = level >= HandCodeLevel::Shape;
    const bool keep_tops = level >= HandCodeLevel::Tops;
    const bool keep_belote = level == HandCodeLevel::Full;

    std::string honours;
    if (keep_honours) {
        if (held(RJ)) honours += 'J';
        if (held(R9)) honours += '9';
        if (held(RA)) honours += 'A';
        if (held(R10)) honours += 'T';
    }
    if (honours.empty()) honours = "-";

    // Trumps J 9 K Q with sides A 10, A and 7 give "T4.J9.AT2/A1/x1.B" at Full, "T4.J9.x2/x1/x1"
    // at Shape and "T4.-.-/-/-" at Length.
    std::string out = strfmt("T{}.{}", popcount(t), honours);
    for (unsigned i = 0; i < 3; ++i) {
        SideSuit s = sides[i];
        // An emptied side has length 0 and prints as "-", so the three side fields remain at every
        // level.
        if (!keep_lengths) s = {};
        if (!keep_tops) s.ace = s.ten = false;
        out += i == 0 ? '.' : '/';
        out += s.display();
    }
    if (keep_belote && belote) out += ".B";
    return out;
}

int matadors(CardSet hand, Suit trump) {
    static constexpr std::array<uint8_t, 8> ORDER = {RJ, R9, RA, R10, RK, RQ, R8, R7};
    const uint8_t t = suit_byte(hand, suit_index(trump));
    if ((t >> RJ) & 1) {
        int run = 0;
        while (run < 8 && ((t >> ORDER[run]) & 1)) ++run;
        return run;
    }
    // Starts at 1 because the jack is known to be missing: best trump 9 gives -1, best trump 10
    // gives -3. The result is never 0.
    for (int i = 1; i < 8; ++i)
        if ((t >> ORDER[i]) & 1) return -i;
    return -8;
}

}  // namespace mirbex
