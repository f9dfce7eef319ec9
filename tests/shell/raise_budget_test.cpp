#include "raise_budget.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace murra {
namespace {

TEST(RaiseBudget, RaisesFarApartNeverWaitAFightPausesLongerEachTime) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::int64_t, std::int64_t>> wanted;  // at, expected wait
    };
    // Eight raises 10 ms apart: one burst of a fight, all of them allowed.
    auto burst = [](std::int64_t from) {
        std::vector<std::pair<std::int64_t, std::int64_t>> raises;
        for (int i = 0; i < RaiseBudget::k_burst; ++i)
            raises.emplace_back(from + 10 * i, 0);
        return raises;
    };
    auto joined = [](std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> parts) {
        std::vector<std::pair<std::int64_t, std::int64_t>> all;
        for (auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    for (const Case& c : {
             Case{"a raise now and then, even at time 0", {{0, 0}, {500, 0}, {60000, 0}}},
             Case{"eight a second are allowed, eight within any one second",
                  joined({burst(0), {{1000, 0}, {1010, 0}}})},
             Case{"the ninth within a second waits a second, and a look during the pause waits the "
                  "rest",
                  joined({burst(0), {{75, 1000}, {575, 500}}})},
             Case{"a fight that resumes after each pause waits twice as long, up to 32 s",
                  joined({burst(0),
                          {{75, 1000}},
                          burst(1075),
                          {{1150, 2000}},
                          burst(3150),
                          {{3225, 4000}},
                          burst(7225),
                          {{7300, 8000}},
                          burst(15300),
                          {{15375, 16000}},
                          burst(31375),
                          {{31450, 32000}},
                          burst(63450),
                          {{63525, 32000}}})},
             Case{"a raise a second after the last ends the fight: the next pause is the shortest "
                  "again",
                  joined({burst(0),
                          {{75, 1000}},
                          {{1075, 0}, {2075, 0}},
                          burst(3100),
                          {{3175, 1000}}})},
         }) {
        RaiseBudget budget;
        for (auto [at, wait] : c.wanted)
            EXPECT_EQ(budget.wait_before_raise(at), wait) << c.what << " at " << at;
    }
}

}  // namespace
}  // namespace murra
