#pragma once

namespace murra::gtk {

// Has the engine's allocator, in the calling process, return free pages in
// rounds a few seconds apart instead of ten a second; the environment's
// MURRA_ALLOCATOR_PERIOD_MS (milliseconds) replaces the period, to measure
// another one. Called once in the UI process and once in each web process,
// before pages run.
void slow_allocator_scavenger();

}  // namespace murra::gtk
