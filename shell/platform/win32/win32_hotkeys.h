#pragma once

#include <windows.h>

#include <array>
#include <expected>
#include <optional>
#include <string_view>

#include "../desktop.h"

namespace murra::win32 {

// The virtual-key code of a key as desktop.h names it, or nothing for a name
// that is none of those.
std::optional<UINT> virtual_key(std::string_view key);

// The global shortcuts of the program, registered on one window of this
// thread, which receives their WM_HOTKEY. Whatever is still held is released
// when this ends.
class HotkeyRegistry {
  public:
    explicit HotkeyRegistry(HWND window) : m_window(window) {}
    ~HotkeyRegistry();
    HotkeyRegistry(const HotkeyRegistry&) = delete;
    HotkeyRegistry& operator=(const HotkeyRegistry&) = delete;

    // As App::set_hotkey: replaces what `action` held; on failure it holds nothing.
    std::expected<void, platform::HotkeyError> set(platform::HotkeyAction action,
                                                   const std::optional<platform::Hotkey>& hotkey);
    // The action whose shortcut a WM_HOTKEY with this wparam reports, if it is ours.
    static std::optional<platform::HotkeyAction> action_of(WPARAM id);

  private:
    void release(platform::HotkeyAction action);

    HWND m_window;
    std::array<std::optional<platform::Hotkey>, platform::k_hotkey_action_count> m_held;
};

}  // namespace murra::win32
