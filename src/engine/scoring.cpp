/*
 * Turns a finished deal into points for both teams. Control runs from deal_score, which derives
 * belote points and the capot flag from the state, through deal_score_from_card_points, which only
 * converts number types, to deal_score_signed, where the whole table lives. Nothing is stored
 * between calls, so a score depends on its arguments alone.
 */
#include "engine/scoring.h"

namespace mirbex {

std::array<int, 2> deal_score_signed(const Contract& c, const std::array<int, 2>& pts,
                                     const std::array<int, 2>& belote, bool capot) {
    const unsigned t = checked(c.team, 2, "contract team out of range");
    const unsigned coinche = checked(c.coinche, 3, "coinche level out of range");
    const unsigned d = 1 - t;
    const int m = coinche == 2 ? 3 : 2;
    // In the coinched and the failed cases one side scores alone and takes the belote points of
    // both teams.
    const int B = belote[0] + belote[1];
    int st = 0, sd = 0;
    if (c.level != CAPOT_LEVEL) {
        const int V = 10 * c.level;
        const bool made = pts[t] + belote[t] >= V;
        if (made && coinche == 0) {
            // Level 10 with 95 card points and a belote: 95 + 20 >= 100, so 100 + 95 + 20 = 215.
            st = V + pts[t] + belote[t];
            sd = pts[d] + belote[d];
        } else if (made) {
            st = m * V + (capot ? 252 : 162) + B;
        } else {
            // m is 2 even at coinche 0, so that case needs its own factor 1: a failed level 9
            // gives 90 + 162 + B, or 270 + 162 + B at coinche 2.
            sd = (coinche == 0 ? 1 : m) * V + 162 + B;
        }
    } else if (capot && coinche == 0) {
        st = 250 + pts[t] + belote[t];
        sd = belote[d];
    } else if (capot) {
        st = m * 250 + 252 + B;
    } else {
        sd = (coinche == 0 ? 1 : m) * 250 + 162 + B;
    }
    std::array<int, 2> r{};
    r[t] = st;
    r[d] = sd;
    return r;
}

DealScore deal_score_from_card_points(const Contract& c, const uint16_t (&pts)[2],
                                      const uint16_t (&belote)[2], bool capot) {
    const std::array<int, 2> s = deal_score_signed(c, {pts[0], pts[1]}, {belote[0], belote[1]}, capot);
    DealScore r;
    r.ns = static_cast<int16_t>(s[0]);
    r.ew = static_cast<int16_t>(s[1]);
    return r;
}

DealScore deal_score(const GameState& g) {
    // Must come before the team check and the trick count, since without a contract there is no
    // declaring team.
    if (g.contract.level == 0) return {};
    const unsigned t = checked(g.contract.team, 2, "contract team out of range");
    const uint16_t pts[2] = {g.pts[0], g.pts[1]};
    const uint16_t bel[2] = {static_cast<uint16_t>(g.belote[0] == 2 ? 20 : 0),
                             static_cast<uint16_t>(g.belote[1] == 2 ? 20 : 0)};
    return deal_score_from_card_points(g.contract, pts, bel, g.tricks[t] == 8);
}

}  // namespace mirbex
