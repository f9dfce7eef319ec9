#include "gtk_allocator.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>

namespace murra::gtk {
namespace {

// The engine's allocator returns free pages from a thread of its own, which
// looks for work every 100 ms and sleeps only after ten seconds without any.
// Each channel poll (every 2.5 s) frees a little, so at rest it never slept:
// about 230 rounds a minute, 43-47 ms of CPU in the web process and 25-28 ms
// in the UI process, the largest cost of an idle overlay after the poll
// itself. A round every 3 s is about one a poll, 20 a minute, 3-8 ms in
// each (the idle tree 0.34-0.36 % of a core against 0.45-0.47 %). Freed
// pages come back a few seconds later: a minute after a flood the tree held
// 408 MB, against 409 MB with the default. The network process loads no
// code of ours and keeps the default.
constexpr double k_period_ms = 3000;

double period_ms() {
    if (const char* text = std::getenv("MURRA_ALLOCATOR_PERIOD_MS")) {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end != text && *end == '\0' && std::isfinite(value) && value > 0) return value;
    }
    return k_period_ms;
}

// WebKit's own memory-pressure entry points, which its library exports. The
// names carry the parameters' types, so a changed signature is a missing
// name, not a wrong call; both enumerations are bool-sized.
using Footprint = std::size_t (*)();
using PressureHandler = void* (*)();
using ReleaseMemory = void (*)(void* handler, bool critical, bool synchronous);

template <typename Function>
Function engine_function(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

struct EngineMemory {
    Footprint footprint = engine_function<Footprint>("_ZN3WTF15memoryFootprintEv");
    PressureHandler handler =
        engine_function<PressureHandler>("_ZN3WTF21MemoryPressureHandler9singletonEv");
    ReleaseMemory release = engine_function<ReleaseMemory>(
        "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE");
};

const EngineMemory& engine_memory() {
    static const EngineMemory found;
    return found;
}

}  // namespace

bool can_give_back_engine_memory() {
    const EngineMemory& engine = engine_memory();
    return engine.footprint != nullptr && engine.handler != nullptr && engine.release != nullptr;
}

bool give_back_engine_memory_above(std::size_t bytes) {
    const EngineMemory& engine = engine_memory();
    if (!can_give_back_engine_memory() || engine.footprint() < bytes) return false;
    engine.release(engine.handler(), true, true);
    return true;
}

void slow_allocator_scavenger() {
    // The allocator's own public tunable, which it reads before each sleep;
    // a WebKit built without it keeps its default.
    if (auto* period =
            static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"))) {
        *period = period_ms();
    }
}

}  // namespace murra::gtk
