/*
 * Checks the numbering of eight-card hands into classes, once with four interchangeable suits and
 * once with the trump suit set apart, along with the text codes and matador counts read from a
 * hand. A hand is a 32-bit set with one byte per suit. Ranking turns a hand into an id and
 * unranking returns a representative, with trumps in spades for the trump classes. The tests run
 * both ways over the full id ranges and also rank every eight-card hand.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "hand_class.h"

using namespace mirbex;

namespace {

CardSet from_masks(uint8_t s, uint8_t h, uint8_t d, uint8_t c) {
    return CardSet(s) | CardSet(h) << 8 | CardSet(d) << 16 | CardSet(c) << 24;
}

// Same hand with its suits permuted: suit i goes to perm[i].
CardSet permute(CardSet hand, const std::array<int, 4>& perm) {
    CardSet out = 0;
    for (int s = 0; s < 4; ++s) out |= CardSet(suit_byte(hand, s)) << (8 * perm[s]);
    return out;
}

// Calls f on every 8-card subset of the 32 cards (Gosper's hack).
template <class F>
void for_each_hand(F&& f) {
    uint32_t v = 0xFF;
    while (true) {
        f(v);
        // c is the lowest set bit and adding it carries the lowest run of ones upward; the
        // division puts the leftover ones back at the bottom. From 0xFF: c = 1, r = 0x100, next
        // value 0x100 | 0x7F = 0x17F. For 0xFF000000 the sum wraps to 0.
        const uint32_t c = v & -v, r = v + c;
        if (r == 0) break;  // past the last subset
        v = (((r ^ v) >> 2) / c) | r;
    }
}

constexpr uint8_t M(std::initializer_list<int> ranks) {
    uint8_t m = 0;
    for (int r : ranks) m |= 1u << r;
    return m;
}

}  // namespace

TEST(HandClass, TellingTableValues) {
    // Counts unordered choices of four suit masks, none above x, with eight cards in total. For x
    // = 3 only 3, 3, 3, 3 fits; for x = 5, four picks from the two-card masks 3 and 5 give 5.
    const uint32_t n4[] = {0, 0, 0, 1, 1, 5, 15, 42, 52};
    for (unsigned x = 0; x <= 8; ++x) EXPECT_EQ(hand_seq_count(4, x, 8), n4[x]) << x;
    EXPECT_EQ(hand_seq_count(4, 255, 8), NUM_HAND_CLASSES);
    EXPECT_EQ(hand_seq_count(1, 3, 0), 1u);
    EXPECT_EQ(hand_seq_count(1, 3, 1), 2u);
    EXPECT_EQ(hand_seq_count(1, 3, 2), 1u);
    // Entry t counts the classes whose trump mask is below t. The step depends on the cards in the
    // mask: 1, 2 and 4 hold one and add 58920 each, while 3, 5 and 6 hold two and add 23156.
    const uint32_t p[] = {0, 124490, 183410, 242330, 265486, 324406, 347562, 370718, 378166};
    for (unsigned t = 0; t <= 8; ++t) EXPECT_EQ(hand_trump_prefix(t), p[t]) << t;
    EXPECT_EQ(hand_trump_prefix(255), 1820802u);
    // The prefix stops short of mask 255, whose eight trumps leave the sides empty, so one more
    // class completes the total.
    EXPECT_EQ(hand_trump_prefix(255) + hand_seq_count(3, 255, 0), NUM_HAND_CLASSES_TRUMP);
    EXPECT_THROW(hand_seq_count(5, 0, 0), InternalFailure);
    EXPECT_THROW(hand_seq_count(0, 256, 0), InternalFailure);
    EXPECT_THROW(hand_seq_count(0, 0, 9), InternalFailure);
}

TEST(HandClass, BoundaryIds) {
    EXPECT_EQ(hand_class_id(0xFF), NUM_HAND_CLASSES - 1);
    EXPECT_EQ(hand_class_id(0xFF000000), NUM_HAND_CLASSES - 1);
    // This is the smallest class: with no mask above 2, a suit would hold at most one card and
    // eight could not be reached.
    EXPECT_EQ(hand_class_id(from_masks(3, 3, 3, 3)), 0u);
    EXPECT_EQ(*hand_from_class_id(0), from_masks(3, 3, 3, 3));
    EXPECT_EQ(*hand_from_class_id(NUM_HAND_CLASSES - 1), 0xFFu);
    EXPECT_EQ(hand_from_class_id(NUM_HAND_CLASSES).error(), "class_id hors bornes");
    EXPECT_EQ(hand_from_class_id(0xFFFFFFFF).error(), "class_id hors bornes");
    EXPECT_EQ(hand_from_class_id_trump(NUM_HAND_CLASSES_TRUMP).error(), "class_id hors bornes");
    EXPECT_TRUE(hand_from_class_id_trump(NUM_HAND_CLASSES_TRUMP - 1).has_value());
    // All eight trumps is the last trump class; no trump and the rest smallest is the first.
    EXPECT_EQ(hand_class_id_trump(0xFF00, 1), NUM_HAND_CLASSES_TRUMP - 1);
    // Three side suits must hold eight cards, which needs a mask of at least 7; 7, 7 and 3 is the
    // smallest such set.
    EXPECT_EQ(hand_class_id_trump(from_masks(0, 7, 7, 3), 0), 0u);
    EXPECT_EQ(*hand_from_class_id_trump(0), from_masks(0, 7, 7, 3));
}

TEST(HandClass, RefusesHandsWithoutEightCards) {
    EXPECT_THROW(hand_class_id(0x7F), InternalFailure);
    EXPECT_THROW(hand_class_id(0x1FF), InternalFailure);
    EXPECT_THROW(hand_class_id_trump(0xFFFF, 0), InternalFailure);
    EXPECT_THROW(hand_class_id_trump(0xFF, 4), InternalFailure);
    EXPECT_THROW(hand_code(0xFF, 200), InternalFailure);
    EXPECT_THROW(matadors(0xFF, 4), InternalFailure);
}

TEST(HandClass, EveryIdRoundTrips) {
    for (uint32_t id = 0; id < NUM_HAND_CLASSES; ++id) {
        const CardSet h = *hand_from_class_id(id);
        ASSERT_EQ(std::popcount(h), 8);
        // Getting the same id back over the whole range also proves that no two ids share a class.
        ASSERT_EQ(hand_class_id(h), id);
    }
}

TEST(HandClass, EveryTrumpIdRoundTrips) {
    for (uint32_t id = 0; id < NUM_HAND_CLASSES_TRUMP; ++id) {
        const CardSet h = *hand_from_class_id_trump(id);
        ASSERT_EQ(std::popcount(h), 8);
        ASSERT_EQ(hand_class_id_trump(h, 0), id);
    }
}

// Over all C(32, 8) hands the ids fill their ranges exactly; representatives have the
// largest mask in spades and are canonical: unranking the id of any hand gives a hand of
// the same class.
TEST(HandClass, AllHandsCoverEveryClass) {
    std::vector<uint8_t> seen(NUM_HAND_CLASSES), seen_t(NUM_HAND_CLASSES_TRUMP);
    for_each_hand([&](CardSet h) {
        const uint32_t id = hand_class_id(h);
        // Guards the write below: a failed ASSERT returns from the lambda before a bad id is used
        // as an index, though the walk over the other hands goes on.
        ASSERT_LT(id, NUM_HAND_CLASSES);
        seen[id] = 1;
        const uint32_t tid = hand_class_id_trump(h, 2);
        ASSERT_LT(tid, NUM_HAND_CLASSES_TRUMP);
        seen_t[tid] = 1;
    });
    for (uint32_t i = 0; i < NUM_HAND_CLASSES; ++i) ASSERT_TRUE(seen[i]) << i;
    for (uint32_t i = 0; i < NUM_HAND_CLASSES_TRUMP; ++i) ASSERT_TRUE(seen_t[i]) << i;
}

TEST(HandClass, SuitPermutationsKeepTheClass) {
    // Has to start sorted for next_permutation to visit all 24 orders. On returning false it
    // restores the sorted order, so the next hand starts from it again.
    std::array<int, 4> perm = {0, 1, 2, 3};
    const CardSet hands[] = {from_masks(M({7, 6}), M({0}), M({3, 2, 1}), M({5, 4})),
                             from_masks(0, M({7, 6, 5, 4, 3}), 0, M({0, 1, 2})),
                             from_masks(M({1}), M({1}), M({1}), M({0, 2, 3, 4, 5}))};
    for (CardSet h : hands) {
        const uint32_t id = hand_class_id(h);
        do {
            const CardSet p = permute(h, perm);
            EXPECT_EQ(hand_class_id(p), id);
            // Trump classes: only exchanging side suits keeps the id.
            const int trump_to = perm[0];
            // Suit 0 is the trump in h and lands on perm[0], so the trump argument must move with
            // it.
            EXPECT_EQ(hand_class_id_trump(p, trump_to), hand_class_id_trump(h, 0));
            EXPECT_EQ(hand_code(p, trump_to), hand_code(h, 0));
        } while (std::next_permutation(perm.begin(), perm.end()));
    }
    // Changing the trump changes the trump class and the code.
    const CardSet h = hands[0];
    EXPECT_NE(hand_class_id_trump(h, 0), hand_class_id_trump(h, 1));
    EXPECT_NE(hand_code(h, 0), hand_code(h, 1));
}

TEST(HandClass, TrumpRepresentativeHasTrumpInSpades) {
    // Hearts-trump hand: J, 9, A of hearts, three spades, two clubs.
    const CardSet h = from_masks(M({0, 1, 2}), M({3, 2, 7}), 0, M({4, 5}));
    const uint32_t id = hand_class_id_trump(h, 1);
    const CardSet rep = *hand_from_class_id_trump(id);
    EXPECT_EQ(suit_byte(rep, 0), M({3, 2, 7}));
    EXPECT_EQ(hand_class_id_trump(rep, 0), id);
}

TEST(HandClass, Matadors) {
    // A positive want is the unbroken run held from the top trump, a negative one the number
    // missing above the best trump held. The order is J, 9, A, 10, K, Q, 8, 7: J and A give 1
    // because the 9 is missing, K and Q give -4, and no trump gives -8.
    struct Case { uint8_t trump_mask; int want; };
    const Case cases[] = {
        {M({RJ}), 1},
        {M({RJ, R9}), 2},
        {M({RJ, R9, RA, R10}), 4},
        {M({RJ, R9, RA, R10, R7}), 4},
        {0xFF, 8},
        {M({RJ, RA}), 1},
        {M({R9, RA}), -1},
        {M({RA, R7}), -2},
        {M({R10}), -3},
        {M({RK, RQ}), -4},
        {M({RQ}), -5},
        {M({R8, R7}), -6},
        {M({R7}), -7},
        {0, -8},
    };
    for (const Case& c : cases) {
        // The full spade suit must not change the count. All cases but the last exceed eight
        // cards, so matadors, unlike the class ids, must accept such sets.
        const CardSet h = CardSet(c.trump_mask) << 16 | 0xFF;
        EXPECT_EQ(matadors(h, 2), c.want) << int(c.trump_mask);
    }
}

TEST(HandClass, HandCodeLevels) {
    // Trump spades: J 9 A T 7 of spades, A of hearts, A of diamonds, 8 of clubs.
    const CardSet h = from_masks(M({RJ, R9, RA, R10, R7}), M({RA}), M({RA}), M({R8}));
    // The second field names just J, 9, A and T; the 7 shows in the length alone. Without trump
    // king and queen, Full equals Tops.
    EXPECT_EQ(hand_code(h, 0, HandCodeLevel::Full), "T5.J9AT.A1/A1/x1");
    EXPECT_EQ(hand_code(h, 0, HandCodeLevel::Tops), "T5.J9AT.A1/A1/x1");
    EXPECT_EQ(hand_code(h, 0, HandCodeLevel::Shape), "T5.J9AT.x1/x1/x1");
    EXPECT_EQ(hand_code(h, 0, HandCodeLevel::Trump), "T5.J9AT.-/-/-");
    EXPECT_EQ(hand_code(h, 0, HandCodeLevel::Length), "T5.-.-/-/-");

    // Trump hearts with belote; sides sorted by length, then ace, then ten.
    const CardSet b = from_masks(M({R10, R7}), M({RK, RQ, R8}), M({RA, R9}), M({R10}));
    // K, Q and 8 are not named trumps, hence the dash. The B suffix marks king with queen and
    // appears at Full but not at Tops.
    EXPECT_EQ(hand_code(b, 1, HandCodeLevel::Full), "T3.-.A2/T2/T1.B");
    EXPECT_EQ(hand_code(b, 1, HandCodeLevel::Tops), "T3.-.A2/T2/T1");
    EXPECT_EQ(hand_code(b, 1, HandCodeLevel::Shape), "T3.-.x2/x2/x1");
    // Void sides show "-"; ace and ten together "AT".
    const CardSet v = from_masks(M({RA, R10, RK}), 0xFF & M({R7, R8, R9, RJ, RQ}), 0, 0);
    EXPECT_EQ(hand_code(v, 1), "T5.J9.AT3/-/-");
}

TEST(HandClass, SideSuitDisplay) {
    EXPECT_EQ((SideSuit{false, false, 0}).display(), "-");
    EXPECT_EQ((SideSuit{true, true, 3}).display(), "AT3");
    EXPECT_EQ((SideSuit{true, false, 1}).display(), "A1");
    EXPECT_EQ((SideSuit{false, true, 2}).display(), "T2");
    EXPECT_EQ((SideSuit{false, false, 2}).display(), "x2");
}

// Distinct codes over every hand with a fixed trump. The code depends only on the trump
// mask and the multiset of side masks, so the trump class representatives cover them all.
TEST(HandClass, DistinctCodeCounts) {
    // Dedupe on (trump mask, sorted side summaries) first, so few codes are written.
    std::unordered_map<uint64_t, CardSet> reps;
    for (uint32_t id = 0; id < NUM_HAND_CLASSES_TRUMP; ++id) {
        const CardSet h = *hand_from_class_id_trump(id);
        std::array<uint32_t, 3> side{};
        for (int s = 1; s < 4; ++s) {
            const uint8_t m = suit_byte(h, s);
            // Packs length, ace and ten into one number: three cards with both give 3 * 4 + 2 + 1
            // = 15. The largest possible value is 35, so each side fits in its own byte of the
            // key.
            side[s - 1] = std::popcount(m) * 4 + ((m >> RA) & 1) * 2 + ((m >> R10) & 1);
        }
        std::sort(side.begin(), side.end());
        reps.emplace(uint64_t(suit_byte(h, 0)) | uint64_t(side[0]) << 8 | uint64_t(side[1]) << 16 |
                         uint64_t(side[2]) << 24,
                     h);
    }
    const HandCodeLevel levels[] = {HandCodeLevel::Length, HandCodeLevel::Trump,
                                    HandCodeLevel::Shape, HandCodeLevel::Tops, HandCodeLevel::Full};
    // Length has the nine values 0 to 8. Trump has 80: each of the 16 subsets of J, 9, A, 10
    // combines with 0 to 4 lower trumps.
    const size_t want[] = {9, 80, 339, 5277, 6654};
    for (int i = 0; i < 5; ++i) {
        std::set<std::string> codes;
        for (const auto& [key, h] : reps) codes.insert(hand_code(h, 0, levels[i]));
        EXPECT_EQ(codes.size(), want[i]) << i;
    }
}

TEST(HandClass, ArgumentChecks) {
    EXPECT_EQ(*check_trump(3), 3);
    EXPECT_EQ(check_trump(4).error(), "couleur d'atout hors bornes (0-3)");
    EXPECT_EQ(check_trump(255).error(), "couleur d'atout hors bornes (0-3)");
    EXPECT_EQ(*parse_hand_code_level("length"), HandCodeLevel::Length);
    EXPECT_EQ(*parse_hand_code_level("trump"), HandCodeLevel::Trump);
    EXPECT_EQ(*parse_hand_code_level("shape"), HandCodeLevel::Shape);
    EXPECT_EQ(*parse_hand_code_level("tops"), HandCodeLevel::Tops);
    EXPECT_EQ(*parse_hand_code_level("full"), HandCodeLevel::Full);
    EXPECT_EQ(parse_hand_code_level("Full").error(),
              "niveau inconnu : \"Full\" (length|trump|shape|tops|full)");
    EXPECT_EQ(parse_hand_code_level("").error(),
              "niveau inconnu : \"\" (length|trump|shape|tops|full)");
    EXPECT_EQ(parse_hand_code_level("a\"b\\c\nd\x01\xC3\xA9").error(),
              "niveau inconnu : \"a\\\"b\\\\c\\nd\\u{1}\xC3\xA9\" (length|trump|shape|tops|full)");
}
