#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "gtk_allocator.h"

namespace murra::gtk {
namespace {

// This test program links the engine as the program does, so the engine's
// allocator lives in this process too.
double* scavenger_period() {
    return static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
}

// The engine this is built against must still have the tunable: without it
// an idle overlay quietly costs its allocator's ten rounds a second again.
TEST(AllocatorScavenger, RunsEveryThreeSecondsUnlessTheEnvironmentSaysOtherwise) {
    double* period = scavenger_period();
    ASSERT_NE(period, nullptr);
    const double before = *period;
    const struct {
        std::optional<std::string> text;
        double expected;
    } cases[] = {
        {std::nullopt, 3000}, {"250", 250}, {"0.5", 0.5}, {"", 3000},    {"abc", 3000},
        {"12x", 3000},        {"0", 3000},  {"-5", 3000}, {"nan", 3000}, {"inf", 3000},
    };
    for (const auto& [text, expected] : cases) {
        if (text) {
            g_setenv("MURRA_ALLOCATOR_PERIOD_MS", text->c_str(), TRUE);
        } else {
            g_unsetenv("MURRA_ALLOCATOR_PERIOD_MS");
        }
        *period = 100;
        slow_allocator_scavenger();
        EXPECT_EQ(*period, expected) << text.value_or("(unset)");
    }
    g_unsetenv("MURRA_ALLOCATOR_PERIOD_MS");
    *period = before;
}

// The engine's entry points must still be there: without them a flood's
// memory quietly stays with the overlay again. Its release itself needs a web
// process (the flood's desktop test); below the level asked for it never
// starts.
TEST(EngineMemory, HasItsEntryPointsAndIsLeftAloneBelowTheLevelAsked) {
    EXPECT_TRUE(can_give_back_engine_memory());
    EXPECT_FALSE(give_back_engine_memory_above(std::numeric_limits<std::size_t>::max()));
}

}  // namespace
}  // namespace murra::gtk
