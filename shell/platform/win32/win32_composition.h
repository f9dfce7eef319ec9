#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "../../error.h"

struct IUnknown;

namespace murra::win32 {

// What DirectComposition gives a window that shows a web view as a visual:
// a target bound to the window, and one visual as the root of its tree, for
// the view to put its own tree under. The device is the process's one,
// made the first time a window asks; without a rendering device, since the
// view draws its own content. dcomp.dll is loaded then, from the system
// folder, so that a system without it still runs the program. Main thread
// only.
class Composition {
  public:
    // Makes the process's device if that has not been tried yet; fails
    // with the reason when DirectComposition is missing or refuses one
    // (stock Wine), then and every later time.
    static Result<> device_ready();
    // Fails with the reason when there is no device or DirectComposition
    // refuses a target for the window.
    static Result<std::unique_ptr<Composition>> create(HWND window);
    ~Composition();
    Composition(const Composition&) = delete;
    Composition& operator=(const Composition&) = delete;

    // The visual the web view's tree goes under (its RootVisualTarget).
    IUnknown* root_visual() const;
    // Hands every change of the tree to the compositor.
    Result<> commit();

  private:
    struct Parts;
    explicit Composition(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

}  // namespace murra::win32
