/*
 * Chooses a bid by playing a few candidate bids out to the end of the deal on sampled hands and
 * comparing their averages. The bid network ranks the legal bids, the ranking is cut to a
 * shortlist, and a world source supplies full deals that fit what the player to act can see,
 * topped up with uniform ones when it falls short. Each shortlisted bid is tried on the same
 * deals, so differences come from the bid and not from the cards. When there is nothing to compare
 * or no deal to play, the network's own answer is returned. Sources with a memory of the deal need
 * init_deal first and then each action through observe.
 */
#include "agent/bid_rollout.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/game.h"
#include "engine/strfmt.h"
#include "search/determinize.h"
#include "search/pool.h"

namespace mirbex {

namespace {

// Bounds the requests of one decision when the sidecar keeps returning fewer deals than asked for.
constexpr unsigned MAX_SIDECAR_REQUESTS = 64;
// Reshuffles allowed for one requested deal before it is given up.
constexpr unsigned UNIFORM_ATTEMPTS = 100;
constexpr CardSet FULL_DECK = 0xFFFFFFFFu;

bool is_suit_bid(unsigned a) { return a >= 1 && a <= 36; }

uint64_t legal_of_phase(const GameState& g) { return legal_actions_mask(g); }

}  // namespace

// ------------------------------------------------------------------ deal sources

BidWorlds BidWorlds::from_sidecar(std::unique_ptr<SidecarWorldSource> s) {
    BidWorlds w;
    w.kind = Kind::Sidecar;
    w.sidecar = std::move(s);
    return w;
}

BidWorlds BidWorlds::from_playgen(std::shared_ptr<const PlaygenModel> model) {
    BidWorlds w;
    w.kind = Kind::Playgen;
    w.playgen = std::make_unique<PlaygenSampler>(std::move(model));
    return w;
}

AgentResult<BidWorlds> build_bid_worlds(std::string_view source, const std::optional<std::string>& url,
                                        std::shared_ptr<const PlaygenModel> model, std::chrono::milliseconds timeout,
                                        float temperature, const std::optional<std::string>& env_url) {
    // Uniform sampling ignores the model, URL, timeout and temperature arguments.
    if (source == "uniform") return BidWorlds::uniform();
    if (source == "playgen") {
        if (!model)
            return std::unexpected(
                AgentError::config("worlds.source = \"playgen\" requires worlds.model (a playgen v2 .bin)"));
        return BidWorlds::from_playgen(std::move(model));
    }
    if (source == "sidecar") {
        const std::optional<std::string>& text = url ? url : env_url;
        if (!text || text->empty())
            return std::unexpected(AgentError::config(
                "bid worlds 'sidecar' needs a URL: set worlds.url or $MIRBEX_PLAYGEN_GPU_URL, or choose "
                "worlds.source = \"uniform\" to sample without a model"));
        auto s = std::make_unique<SidecarWorldSource>(*text, timeout, temperature);
        // The check runs while the source is being built, so a failing endpoint is returned as an
        // error here and not first met in the middle of an auction.
        if (auto ok = s->health_check(); !ok) return std::unexpected(std::move(ok.error()));
        return BidWorlds::from_sidecar(std::move(s));
    }
    return std::unexpected(AgentError::config(strfmt("unknown world source '{}' (sidecar|playgen|uniform)", source)));
}

// Rejection sampling: the unseen cards that are not forced to a seat are shuffled and dealt out in
// seat order, and an attempt that breaks a known fact is thrown away whole. Swapping single cards
// to repair it would favour some deals over others. The result can be shorter than n.
std::vector<World> uniform_deals(const GameState& g, uint8_t observer, size_t n, Rng& rng) {
    const Seat o = seat_index(observer);
    std::vector<World> out;
    const CardSet known = g.played | g.hands[o];
    for (size_t draw = 0; draw < n; ++draw) {
        // With no card hidden there is a single possible deal, so the state's own hands are
        // repeated for each draw and the generator is not advanced.
        if (known == FULL_DECK) {
            World w;
            for (unsigned s = 0; s < 4; ++s) w.hands[s] = g.hands[s];
            out.push_back(w);
            continue;
        }
        const ForcedCards fc = ForcedCards::make(g, o, ~known);
        std::array<Card, 32> list{};
        size_t len = 0;
        for (Card c : cards_of(fc.free)) list[len++] = c;
        for (unsigned attempt = 0; attempt < UNIFORM_ATTEMPTS; ++attempt) {
            rng.shuffle(std::span<Card>(list.data(), len));
            World w;
            w.hands[o] = g.hands[o];
            // One cursor runs through the shuffled list for all three hidden hands, so no free
            // card is dealt twice.
            size_t next = 0;
            bool ok = true;
            for (unsigned j = 0; j < 4 && ok; ++j) {
                if (j == o) continue;
                // Forced cards are placed first; the slots count says how many free cards the seat
                // still takes.
                CardSet h = fc.forced[j];
                for (unsigned k = 0; k < fc.slots[j]; ++k) {
                    // Running out of free cards counts as a failed attempt, not as a short hand.
                    if (next == len) {
                        ok = false;
                        break;
                    }
                    const Card c = list[next++];
                    // A card is refused if the seat has shown a void in its suit or the derived
                    // facts exclude that very card.
                    if ((g.voids[j] & (1u << suit_of(c))) || (fc.facts.cannot_have[j] & bit(c))) {
                        ok = false;
                        break;
                    }
                    h |= bit(c);
                }
                w.hands[j] = h;
            }
            if (ok) {
                out.push_back(w);
                break;
            }
        }
    }
    return out;
}

// Checks deals from any source before they are played. Four hands of 8 make 32 cards, so a union
// equal to the full deck also proves that no card appears twice; one duplicate would leave the
// union at 31. Once hands hold fewer than 8 cards, no deal passes.
std::vector<World> keep_full_deals(std::vector<World> deals, const GameState& g, uint8_t observer) {
    const Seat o = seat_index(observer);
    std::erase_if(deals, [&](const World& w) {
        if (w.hands[o] != g.hands[o]) return true;
        CardSet all = 0;
        for (CardSet h : w.hands) {
            if (popcount(h) != 8) return true;
            all |= h;
        }
        return all != FULL_DECK;
    });
    return deals;
}

// ------------------------------------------------------------------ networks and rollouts

AgentResult<SimNets> make_sim_nets(const BidWeights& bid, const DmcWeights& dmc, bool play_residual,
                                   bool score_aware, bool canonical, float penalty, uint64_t seed) {
    SimNets nets;
    // Temperature 0 makes the simulated bidders greedy. They draw no random numbers, so separately
    // built copies bid alike on the same position.
    auto b = BidNetPolicy::create(bid, score_aware, canonical, seed, penalty, 0.0f);
    if (!b) return std::unexpected(std::move(b.error()));
    auto d = DmcPlayer::create(dmc, play_residual);
    if (!d) return std::unexpected(std::move(d.error()));
    nets.bid = std::move(*b);
    nets.dmc = std::move(*d);
    return nets;
}

AgentResult<int32_t> rollout(SimNets& nets, const World& deal, const GameState& state, const MatchContext& ctx,
                             uint8_t a, unsigned team) {
    // The state and match context are copied because the playout changes both; the caller reuses
    // its originals for the next bid and deal.
    GameState s = state;
    for (unsigned i = 0; i < 4; ++i) s.hands[i] = deal.hands[i];
    MatchContext c = ctx;
    // Recording comes before the step because tracking takes the state in which the action was
    // chosen. The simulated bidder reads its auction history from this copy, so a missed record
    // would feed it a wrong observation.
    c.tracking.record(s, a);
    step(s, a);
    while (s.phase() != Phase::Done) {
        if (s.phase() == Phase::Bidding) {
            auto d = nets.bid->decide(s, c);
            if (!d) return std::unexpected(std::move(d.error()));
            a = d->action;
        } else {
            a = nets.dmc->best_action(s, c.tracking);
        }
        c.tracking.record(s, a);
        step(s, a);
    }
    const DealScore score = deal_score(s);
    // Both scores are made signed before subtracting, so a lost deal gives a negative margin: 60
    // against 102 is -42.
    return static_cast<int32_t>(score[team]) - static_cast<int32_t>(score[1 - team]);
}

// Order matters, because the final cut drops from the end. Take probe mode with 10 ranked first,
// then 14 and 11, and all bids legal. The list starts with 10 and PASS; 14 is skipped as the same
// suit, since 13 % 4 = 9 % 4, so 11 follows, then the neighbours 6 and 14. A cap of 4 would lose
// 14.
std::vector<uint8_t> shortlist(const std::vector<uint8_t>& ranked, uint64_t legal, bool probe, uint64_t cap) {
    std::vector<uint8_t> out;
    // Illegal actions and duplicates are dropped silently, so the code below can offer a bid
    // without checking it. The a < 64 test keeps the shift within the mask's width.
    auto add = [&](unsigned a) {
        if (a < 64 && ((legal >> a) & 1) && std::find(out.begin(), out.end(), a) == out.end())
            out.push_back(static_cast<uint8_t>(a));
    };
    auto is_legal = [&](unsigned a) { return a < 64 && ((legal >> a) & 1); };
    if (probe) {
        // An empty ranking is treated as if PASS led it.
        const unsigned t = ranked.empty() ? PASS : ranked.front();
        add(t);
        add(PASS);
        if (is_suit_bid(t)) {
            for (uint8_t c : ranked)
                if (is_suit_bid(c) && (c - 1u) % 4 != (t - 1) % 4) {
                    add(c);
                    break;
                }
            // Steps of 4 keep the suit and change the level. The bounds keep the result within
            // 1..36: 5 - 4 = 1, 32 + 4 = 36 and 28 + 8 = 36. If the level below is not legal, the
            // two levels above are tried instead.
            if (t >= 5 && is_legal(t - 4)) {
                add(t - 4);
                if (t <= 32) add(t + 4);
            } else if (t <= 32 && is_legal(t + 4)) {
                add(t + 4);
                if (t <= 28) add(t + 8);
            }
        }
        // The remaining places go to the ranking in order; a cap of 0 takes the whole ranking.
        for (uint8_t c : ranked) {
            if (cap != 0 && out.size() >= cap) break;
            add(c);
        }
    } else {
        for (uint8_t c : ranked) add(c);
    }
    if (cap != 0 && out.size() > cap) out.resize(cap);
    return out;
}

// ------------------------------------------------------------------ the policy

AgentResult<std::unique_ptr<RolloutBidPolicy>> RolloutBidPolicy::create(
    std::shared_ptr<const BidWeights> bid_weights, std::shared_ptr<const DmcWeights> dmc_weights, bool play_residual,
    bool score_aware, bool canonical, float penalty, BidWorlds worlds, RolloutSettings settings, uint8_t seat,
    uint64_t seed) {
    // Null weights are a caller's broken precondition and go to fail, while unusable network
    // widths come back as an AgentError.
    if (!bid_weights || !dmc_weights) fail("rollout bidding needs bid and card-play weights");
    std::unique_ptr<RolloutBidPolicy> p(new RolloutBidPolicy());
    auto ranker = BidNetPolicy::create(*bid_weights, score_aware, canonical, seed, penalty, 0.0f);
    if (!ranker) return std::unexpected(std::move(ranker.error()));
    p->ranker_ = std::move(*ranker);
    // Building the simulation networks here also proves the weights usable, which fresh_sim_nets
    // relies on when it treats an error as impossible.
    auto nets = make_sim_nets(*bid_weights, *dmc_weights, play_residual, score_aware, canonical, penalty, seed);
    if (!nets) return std::unexpected(std::move(nets.error()));
    p->sim_nets_ = std::move(*nets);
    p->rng_ = Rng::from_seed(seed);
    p->worlds_ = std::move(worlds);
    p->settings_ = settings;
    // The shared pointers are moved only now, after the calls above have finished dereferencing
    // them.
    p->bid_weights_ = std::move(bid_weights);
    p->dmc_weights_ = std::move(dmc_weights);
    p->seed_ = seed;
    p->penalty_ = penalty;
    p->play_residual_ = play_residual;
    p->score_aware_ = score_aware;
    p->canonical_ = canonical;
    p->seat_ = seat;
    return p;
}

// Gives a worker its own networks. BidNetPolicy writes into a member observation buffer during
// each decision, so one instance cannot serve two threads.
SimNets RolloutBidPolicy::fresh_sim_nets() const {
    auto nets =
        make_sim_nets(*bid_weights_, *dmc_weights_, play_residual_, score_aware_, canonical_, penalty_, seed_);
    // The same weights built the policy's own networks.
    if (!nets) fail("rollout networks validated at construction: " + nets.error().text);
    return std::move(*nets);
}

// Only the world source is told of the deal; the bid networks keep no state between decisions that
// a new deal would have to clear.
void RolloutBidPolicy::init_deal(const GameState& g) {
    switch (worlds_.kind) {
        case BidWorlds::Kind::Uniform: break;
        case BidWorlds::Kind::Sidecar: worlds_.sidecar->init_deal(g, seat_); break;
        case BidWorlds::Kind::Playgen: worlds_.playgen->init_deal(g, seat_); break;
    }
}

void RolloutBidPolicy::observe(const GameState& before, uint8_t seat, uint8_t action) {
    switch (worlds_.kind) {
        case BidWorlds::Kind::Uniform: break;
        case BidWorlds::Kind::Sidecar: worlds_.sidecar->observe(before, seat, action); break;
        case BidWorlds::Kind::Playgen: worlds_.playgen->record_action(before, seat, action); break;
    }
}

AgentResult<std::vector<World>> RolloutBidPolicy::gather_deals(const GameState& g) {
    const size_t n = settings_.sims;
    // The observer is the player to act in this state, not the seat_ given at construction.
    const uint8_t observer = seat_index(g.player);
    std::vector<World> deals;
    switch (worlds_.kind) {
        case BidWorlds::Kind::Playgen: {
            PlaygenSampler& s = *worlds_.playgen;
            // If the model has no bid head or the sampler has overflowed, deals stays empty and
            // the uniform top-up below supplies them all.
            if (s.model->has_bid_head && !s.overflow && g.phase() == Phase::Bidding)
                deals = s.sample_auction_deals(g, n, 1.0f, rng_);
            break;
        }
        case BidWorlds::Kind::Sidecar: {
            for (unsigned req = 0; req < MAX_SIDECAR_REQUESTS && deals.size() < n; ++req) {
                // Each request asks only for the deals still missing.
                auto got = worlds_.sidecar->auction_deals(observer, n - deals.size());
                if (!got) {
                    if (!settings_.fallback_uniform) return std::unexpected(std::move(got.error()));
                    // With the uniform fallback, deals already received in this decision are
                    // discarded as well, so all n come from the uniform draw.
                    deals.clear();
                    break;
                }
                // An empty answer ends the requests without an error; the shortfall is topped up
                // below.
                if (got->empty()) break;
                deals.insert(deals.end(), got->begin(), got->end());
            }
            if (deals.size() > n) deals.resize(n);
            break;
        }
        case BidWorlds::Kind::Uniform: deals = uniform_deals(g, observer, n, rng_); break;
    }
    // Filtering must come before the count, so rejected deals are replaced: if 17 of 20 survive, 3
    // uniform ones are added. The total can still end below n when uniform draws fail.
    deals = keep_full_deals(std::move(deals), g, observer);
    if (deals.size() < n) {
        std::vector<World> more = uniform_deals(g, observer, n - deals.size(), rng_);
        deals.insert(deals.end(), more.begin(), more.end());
    }
    return deals;
}

// Plays deal by deal and finishes all bids on a deal before looking at the clock. Stopping early
// therefore leaves the totals comparable, and at least one deal is completed however small the
// budget.
AgentResult<RolloutTotals> RolloutBidPolicy::run_sequential(const std::vector<World>& deals, const GameState& g,
                                                            const MatchContext& ctx,
                                                            const std::vector<uint8_t>& bids, unsigned team,
                                                            Clock::time_point start) {
    RolloutTotals t;
    t.margins.assign(bids.size(), 0);
    t.wins.assign(bids.size(), 0);
    for (const World& deal : deals) {
        for (size_t k = 0; k < bids.size(); ++k) {
            auto m = rollout(sim_nets_, deal, g, ctx, bids[k], team);
            if (!m) return std::unexpected(std::move(m.error()));
            t.margins[k] += *m;
            // An even margin of 0 is not a win.
            t.wins[k] += *m > 0;
        }
        ++t.count;
        // start was taken before the deals were gathered, so slow sampling uses up part of this
        // budget.
        if (settings_.time_ms > 0) {
            const auto now = Clock::now();
            const uint32_t elapsed =
                now < start ? 0
                            : static_cast<uint32_t>(
                                  std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
            if (elapsed >= settings_.time_ms) break;
        }
    }
    return t;
}

// Spreads the deals over the pool, one deal with all its bids per work item. The time budget is
// not consulted here, so the whole list is played unless an error occurs.
AgentResult<RolloutTotals> RolloutBidPolicy::run_parallel(const std::vector<World>& deals, const GameState& g,
                                                          const MatchContext& ctx, const std::vector<uint8_t>& bids,
                                                          unsigned team) const {
    const size_t nb = bids.size();
    // One row per deal and one column per bid: with 3 bids, deal 2 and bid 1 land at 2 * 3 + 1 =
    // 7. Workers write separate cells, so the results need no lock.
    std::vector<int32_t> margins(deals.size() * nb, 0);
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::optional<AgentError> first_error;
    pool_for(
        deals.size(), [&] { return fresh_sim_nets(); },
        [&](SimNets& nets, size_t i) {
            // The flag merely saves work after an error, so relaxed order is enough; the error
            // itself is protected by the mutex.
            if (stop.load(std::memory_order_relaxed)) return;
            for (size_t k = 0; k < nb; ++k) {
                auto m = rollout(nets, deals[i], g, ctx, bids[k], team);
                if (!m) {
                    std::lock_guard lock(mu);
                    if (!first_error) first_error = std::move(m.error());
                    stop.store(true, std::memory_order_relaxed);
                    return;
                }
                margins[i * nb + k] = *m;
            }
        });
    if (first_error) return std::unexpected(std::move(*first_error));
    RolloutTotals t;
    t.margins.assign(nb, 0);
    t.wins.assign(nb, 0);
    // Whole-number sums taken after the workers are done do not depend on which worker finished
    // first.
    for (size_t i = 0; i < deals.size(); ++i)
        for (size_t k = 0; k < nb; ++k) {
            t.margins[k] += margins[i * nb + k];
            t.wins[k] += margins[i * nb + k] > 0;
        }
    t.count = static_cast<uint32_t>(deals.size());
    return t;
}

AgentResult<Decision> RolloutBidPolicy::decide(const GameState& g, const MatchContext& ctx) {
    const uint64_t legal = legal_of_phase(g);
    // The network runs first because its sorted candidates are the ranking, and its decision is
    // what the early returns below hand back.
    auto net = ranker_->decide(g, ctx);
    if (!net) return net;
    net->source = "bid_rollout";
    // Only the auction has bids to roll out; elsewhere the ranker's answer stands.
    if (g.phase() != Phase::Bidding || popcount(legal) <= 1 || settings_.sims == 0) return net;

    std::vector<uint8_t> ranked;
    ranked.reserve(net->candidates.size());
    for (auto [a, s] : net->candidates) ranked.push_back(a);
    const std::vector<uint8_t> bids = shortlist(ranked, legal, settings_.probe, settings_.candidates);
    if (bids.size() < 2) return net;

    const Clock::time_point start = Clock::now();
    auto deals = gather_deals(g);
    if (!deals) return std::unexpected(std::move(deals.error()));
    if (deals->empty()) return net;

    const unsigned team = team_of(seat_index(g.player));
    auto totals = settings_.parallel ? run_parallel(*deals, g, ctx, bids, team)
                                     : run_sequential(*deals, g, ctx, bids, team, start);
    if (!totals) return std::unexpected(std::move(totals.error()));

    // The lower bound of 1 keeps the division defined for a zero count.
    const float count = static_cast<float>(std::max<uint32_t>(totals->count, 1));
    Candidates cands;
    cands.reserve(bids.size());
    for (size_t k = 0; k < bids.size(); ++k) {
        // The averages are either a share of deals won, from 0 to 1, or a mean point margin; 120
        // points over 20 deals give 6.0.
        const float sum = settings_.win_rate ? static_cast<float>(totals->wins[k])
                                             : static_cast<float>(totals->margins[k]);
        cands.emplace_back(bids[k], sum / count);
    }
    size_t best = 0;
    // The strict comparison leaves a tie with the earlier shortlist entry, which favours the
    // network's ranking.
    for (size_t k = 1; k < cands.size(); ++k)
        if (cands[k].second > cands[best].second) best = k;

    Decision d;
    // best refers to shortlist order, so the action is read before the candidates are sorted.
    d.action = cands[best].first;
    sort_candidates_desc(cands);
    d.candidates = std::move(cands);
    d.source = "bid_rollout";
    // This is the number of deals really played, which may be below the configured sims.
    d.determinizations = totals->count;
    const auto now = Clock::now();
    // The time covers gathering and playing the deals, but not the ranking network's run before
    // start.
    d.elapsed_ms = now < start ? 0.0 : std::chrono::duration<double, std::milli>(now - start).count();
    return d;
}

}  // namespace mirbex
