/*
 * Checks the random generator against reference values loaded from a JSON file, first word by word
 * and then through the draws built on those words. A fresh generator is seeded for each sequence,
 * since one extra or missing word would shift everything after it. Seeded deals are then compared
 * hand by hand, and the last tests cover the smallest bounds, 1 and 0.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine/game.h"
#include "engine/rng.h"
#include "json_mini.h"

using namespace mirbex;

namespace {
const json_mini::Value& vectors() {
    // Parsed on the first call and kept, so the references handed out stay valid for the whole
    // run.
    static json_mini::Value v = json_mini::load(std::string(MIRBEX_VECTORS_DIR) + "/rng.json");
    return v;
}
}  // namespace

TEST(Rng, ReproducesReferenceVectors) {
    const auto& seeds = vectors()["seeds"];
    ASSERT_GE(seeds.size(), 1u);
    for (size_t i = 0; i < seeds.size(); ++i) {
        const auto& s = seeds[i];
        const uint64_t seed = s["seed"].as_u64();
        SCOPED_TRACE("seed " + std::to_string(seed));

        const auto key = Rng::seed_key(seed);
        for (size_t k = 0; k < 8; ++k) EXPECT_EQ(key[k], s["key_words"][k].as_u64());

        Rng words = Rng::from_seed(seed);
        for (size_t k = 0; k < s["words"].size(); ++k) EXPECT_EQ(words.next_u32(), s["words"][k].as_u64()) << k;

        Rng below = Rng::from_seed(seed);
        for (size_t k = 0; k < s["below"].size(); ++k) {
            const auto& pair = s["below"][k];
            EXPECT_EQ(below.below(static_cast<uint32_t>(pair[0].as_u64())), pair[1].as_u64()) << k;
        }

        Rng sh = Rng::from_seed(seed);
        std::array<int, 32> v;
        // Starting from 0 to 31 in order makes the result show the permutation itself.
        for (int k = 0; k < 32; ++k) v[k] = k;
        sh.shuffle(std::span<int>(v));
        for (int k = 0; k < 32; ++k) EXPECT_EQ(v[k], static_cast<int>(s["shuffle32"][k].as_u64()));

        Rng f = Rng::from_seed(seed);
        for (size_t k = 0; k < s["unit_f32"].size(); ++k)
            EXPECT_EQ(f.unit_f32(), static_cast<float>(s["unit_f32"][k].as_double()));
    }
}

TEST(Rng, SeededDealsMatchReference) {
    const auto& seeds = vectors()["seeds"];
    for (size_t i = 0; i < seeds.size(); ++i) {
        const auto& s = seeds[i];
        const uint64_t seed = s["seed"].as_u64();
        for (const char* key : {"deal_random_dealer", "deal_dealer_2"}) {
            const auto& d = s[key];
            Rng rng = Rng::from_seed(seed);
            // The random dealer is the top two bits of the first word, 0 to 3, and the deal goes
            // on from the next word. With dealer 2 fixed, no word is drawn before the deal.
            const uint8_t dealer = std::string(key) == "deal_dealer_2" ? 2 : rng.next_u32() >> 30;
            EXPECT_EQ(dealer, d["dealer"].as_u64());
            GameState g = deal_random(dealer, rng);
            for (unsigned seat = 0; seat < 4; ++seat) {
                CardSet expect = 0;
                for (size_t k = 0; k < d["hands"][seat].size(); ++k) expect |= bit(d["hands"][seat][k].as_u64());
                EXPECT_EQ(g.hands[seat], expect) << "seed " << seed << " seat " << seat;
            }
        }
    }
}

TEST(Rng, BoundedDrawOfOneStillConsumesWords) {
    Rng a = Rng::from_seed(5), b = Rng::from_seed(5);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(a.below(1), 0u);
    // The rejection rule for n = 1 rejects about half of the words: a has moved on.
    int used = 0;
    // Replays the rule by hand: words above 0x7FFFFFFF are skipped and the next one at or below it
    // is accepted. Both kinds count in used, so b can be moved on by as many words as a consumed.
    Rng c = Rng::from_seed(5);
    for (int i = 0; i < 100; ++i) {
        while (c.next_u32() > 0x7FFFFFFFu) ++used;
        ++used;
    }
    for (int i = 0; i < used; ++i) b.next_u32();
    EXPECT_EQ(a.next_u32(), b.next_u32());
}

TEST(Rng, EmptyRangeIsAnInternalFailure) {
    Rng r = Rng::from_seed(1);
    EXPECT_THROW(r.below(0), InternalFailure);
}
