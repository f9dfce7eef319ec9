#pragma once

#include <cstddef>

namespace murra::gtk {

// The web processes' memory limit and the share of it above which WebKit's
// own check, every 30 s, clears its caches (see gtk_app.cpp): 132 MB of the
// process's own dirty memory, by WebKit's count. The overlay at rest holds
// about 70 MB of it.
constexpr std::size_t k_web_memory_limit_mb = 400;
constexpr double k_web_memory_caches_fraction = 0.33;

// Has the engine's allocator, in the calling process, return free pages in
// rounds a few seconds apart instead of ten a second; the environment's
// MURRA_ALLOCATOR_PERIOD_MS (milliseconds) replaces the period, to measure
// another one. Called once in the UI process and once in each web process,
// before pages run.
void slow_allocator_scavenger();

// Where the engine in the calling process holds at least `bytes` of its own
// dirty memory (its count, as its periodic check makes it), has it give
// back all it can now: a full collection, its caches, its compiled code and
// its allocator's free pages, as under critical memory pressure. Returns
// whether that ran. Only in a web process (where the engine has set up its
// memory-pressure handling), on its main thread, and not from inside a
// script call.
bool give_back_engine_memory_above(std::size_t bytes);

// Whether the engine has the entry points the above needs; a WebKit without
// them never runs it.
bool can_give_back_engine_memory();

}  // namespace murra::gtk
