#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../config.h"

namespace murra::platform {

class App;

// One entry of a tray menu, as the platform accepted it. Plain data: the
// platform builds its own widgets from it when the tray is built.
struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;  // in the platform's notation; none here
};

// A flat menu: the items in order, with no separators and no submenus.
struct Menu {
    std::vector<MenuItem> items;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };

// Something the pointer did on the tray icon. A platform reports what it can
// see; not every platform sees every kind.
struct TrayEvent {
    enum class Kind { click, double_click, enter, move, leave };
    Kind kind = Kind::click;
    MouseButton button = MouseButton::left;  // click and double_click only
    ButtonState state = ButtonState::up;     // click only
};

// An icon in the desktop's notification area. Owned by the platform until the
// process ends; the program needs no handle to it once it is built.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    // The application the icon belongs to, for handlers that need it.
    virtual App& app() = 0;
};

// Runs on the main thread with the id of the chosen menu item.
using MenuEventHandler = std::function<void(App&, std::string_view id)>;
// Runs on the main thread for every pointer event on the icon.
using TrayEventHandler = std::function<void(TrayIcon&, const TrayEvent&)>;

struct TrayOptions {
    Icon icon;  // the platform copies the pixels before build_tray returns
    std::string tooltip;
    Menu menu;
    // Off: the menu opens on a right click only, and a left click reaches the
    // tray handler.
    bool menu_on_left_click = true;
    MenuEventHandler on_menu_event;
    TrayEventHandler on_tray_event;
};

}  // namespace murra::platform
