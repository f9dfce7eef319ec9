#include "win32_hotkeys.h"

#include <string>
#include <utility>

#include "win32_error.h"

namespace murra::win32 {
namespace {

using platform::Hotkey;
using platform::HotkeyAction;
using platform::HotkeyError;

constexpr auto k_actions = platform::k_hotkey_actions;

constexpr std::array<std::pair<std::string_view, UINT>, 14> k_named_keys{{
    {"Space", VK_SPACE},
    {"Tab", VK_TAB},
    {"Enter", VK_RETURN},
    {"Backspace", VK_BACK},
    {"Insert", VK_INSERT},
    {"Delete", VK_DELETE},
    {"Home", VK_HOME},
    {"End", VK_END},
    {"PageUp", VK_PRIOR},
    {"PageDown", VK_NEXT},
    {"Up", VK_UP},
    {"Down", VK_DOWN},
    {"Left", VK_LEFT},
    {"Right", VK_RIGHT},
}};

std::size_t index_of(HotkeyAction action) {
    return static_cast<std::size_t>(action);
}

// Hotkey ids of an application lie below 0xC000; 0 is left unused so that a
// zeroed wparam is never taken for one of ours.
int id_of(HotkeyAction action) {
    return static_cast<int>(index_of(action)) + 1;
}

UINT modifiers_of(const Hotkey& hotkey) {
    // Without MOD_NOREPEAT a held combination would toggle the overlay on
    // every key repeat.
    UINT modifiers = MOD_NOREPEAT;
    if (hotkey.modifiers & Hotkey::ctrl) modifiers |= MOD_CONTROL;
    if (hotkey.modifiers & Hotkey::alt) modifiers |= MOD_ALT;
    if (hotkey.modifiers & Hotkey::shift) modifiers |= MOD_SHIFT;
    if (hotkey.modifiers & Hotkey::super) modifiers |= MOD_WIN;
    return modifiers;
}

}  // namespace

std::optional<UINT> virtual_key(std::string_view key) {
    if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9'))) {
        // Letters and digits are their own virtual-key codes.
        return static_cast<UINT>(key[0]);
    }
    if (auto number = platform::function_key_number(key)) {
        return static_cast<UINT>(VK_F1 + *number - 1);
    }
    for (auto [name, code] : k_named_keys) {
        if (name == key) return code;
    }
    return std::nullopt;
}

HotkeyRegistry::~HotkeyRegistry() {
    for (HotkeyAction action : k_actions)
        release(action);
}

std::optional<HotkeyAction> HotkeyRegistry::action_of(WPARAM id) {
    for (HotkeyAction action : k_actions) {
        if (id == static_cast<WPARAM>(id_of(action))) return action;
    }
    return std::nullopt;
}

void HotkeyRegistry::release(HotkeyAction action) {
    if (std::exchange(m_held[index_of(action)], std::nullopt)) {
        UnregisterHotKey(m_window, id_of(action));
    }
}

std::expected<void, HotkeyError> HotkeyRegistry::set(HotkeyAction action,
                                                     const std::optional<Hotkey>& hotkey) {
    // Asked again for what it holds (every save of the settings does): kept
    // as it is, rather than let go for a moment in which another program
    // could take it.
    if (hotkey && m_held[index_of(action)] == hotkey) return {};
    release(action);
    if (!hotkey) return {};

    const std::string text = platform::hotkey_text(*hotkey);
    const std::optional<UINT> key = virtual_key(hotkey->key);
    if (!key) {
        return std::unexpected(HotkeyError{HotkeyError::Kind::failed,
                                           "无法使用组合键 " + text + "：Windows 没有这个键"});
    }
    if (!RegisterHotKey(m_window, id_of(action), modifiers_of(*hotkey), *key)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HOTKEY_ALREADY_REGISTERED) {
            return std::unexpected(
                HotkeyError{HotkeyError::Kind::taken, "组合键 " + text + " 已被其他程序占用"});
        }
        return std::unexpected(HotkeyError{
            HotkeyError::Kind::failed, "无法使用组合键 " + text + "：" + system_error_text(error)});
    }
    m_held[index_of(action)] = hotkey;
    return {};
}

}  // namespace murra::win32
