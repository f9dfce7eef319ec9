// Global shortcuts: each key name has a key of its own; a combination is
// held while it is set and free again once cleared, replaced or the program
// ends; a press reaches the program whichever window has the focus; one that
// is held elsewhere is reported taken.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "desktop.h"
#include "host_fixture.h"
#include "win32_hotkeys.h"
#include "win32_window.h"

namespace murra {
namespace {

using platform::HotkeyAction;
using platform::HotkeyError;

// A combination as the settings hold it, and as Windows knows it.
struct Combination {
    const char* text;
    UINT modifiers;
    UINT key;

    platform::Hotkey hotkey() const { return *platform::parse_hotkey(text); }
};

const Combination k_ctrl_alt_d{"Ctrl+Alt+D", MOD_CONTROL | MOD_ALT, 'D'};
const Combination k_ctrl_shift_f9{"Ctrl+Shift+F9", MOD_CONTROL | MOD_SHIFT, VK_F9};
const Combination k_alt_super_page_up{"Alt+Super+PageUp", MOD_ALT | MOD_WIN, VK_PRIOR};
const Combination k_ctrl_alt_c{"Ctrl+Alt+C", MOD_CONTROL | MOD_ALT, 'C'};
const Combination k_ctrl_alt_shift_x{"Ctrl+Alt+Shift+X", MOD_CONTROL | MOD_ALT | MOD_SHIFT, 'X'};

constexpr int k_test_id = 0xBE00;

// Whether someone holds the combination: registering it again fails.
bool held(const Combination& combination) {
    if (RegisterHotKey(nullptr, k_test_id, combination.modifiers, combination.key)) {
        UnregisterHotKey(nullptr, k_test_id);
        return false;
    }
    return GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED;
}

// The combination typed on the keyboard, through the input queue.
void press(const Combination& combination) {
    std::vector<WORD> keys;
    for (auto [bit, key] : {std::pair<UINT, WORD>{MOD_CONTROL, VK_CONTROL},
                            {MOD_ALT, VK_MENU},
                            {MOD_SHIFT, VK_SHIFT},
                            {MOD_WIN, VK_LWIN}}) {
        if (combination.modifiers & bit) keys.push_back(key);
    }
    keys.push_back(static_cast<WORD>(combination.key));
    std::vector<INPUT> inputs;
    auto add = [&inputs](WORD key, DWORD flags) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.dwFlags = flags;
        inputs.push_back(input);
    };
    for (WORD key : keys)
        add(key, 0);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        add(*it, KEYEVENTF_KEYUP);
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

TEST(HotkeysKeyNames, EveryNameHasAKeyOfItsOwn) {
    std::vector<std::string> names = {"Space",  "Tab",  "Enter", "Backspace", "Insert",
                                      "Delete", "Home", "End",   "PageUp",    "PageDown",
                                      "Up",     "Down", "Left",  "Right"};
    for (char c = 'A'; c <= 'Z'; ++c)
        names.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c)
        names.emplace_back(1, c);
    for (int n = 1; n <= 24; ++n)
        names.push_back("F" + std::to_string(n));
    std::set<UINT> keys;
    for (const std::string& name : names) {
        const auto key = win32::virtual_key(name);
        ASSERT_TRUE(key) << name;
        EXPECT_TRUE(keys.insert(*key).second) << name << " shares its key";
    }
    // The names that Windows spells differently.
    for (auto [name, key] : {std::pair<const char*, UINT>{"PageUp", VK_PRIOR},
                             {"PageDown", VK_NEXT},
                             {"Enter", VK_RETURN},
                             {"Backspace", VK_BACK},
                             {"F24", VK_F24},
                             {"7", '7'}}) {
        EXPECT_EQ(win32::virtual_key(name), key) << name;
    }
    for (const char* name : {"F25", "F0", "F01", "Esc", "a", ""})
        EXPECT_FALSE(win32::virtual_key(name)) << name;
}

using Hotkeys = test::WebViewHost;

TEST_F(Hotkeys, HeldWhileSetAndPressesReachTheProgramWhateverHasTheFocus) {
    open_main();
    ASSERT_TRUE(m_backend->set_hotkey(HotkeyAction::toggle_overlay, k_ctrl_alt_d.hotkey()));
    ASSERT_TRUE(m_backend->set_hotkey(HotkeyAction::clear_overlay, k_ctrl_shift_f9.hotkey()));
    EXPECT_TRUE(held(k_ctrl_alt_d));
    EXPECT_TRUE(held(k_ctrl_shift_f9));

    // The control window in front, then another program's.
    HWND main = window("main");
    ASSERT_TRUE(m_backend->get_window("main")->show());
    ASSERT_TRUE(test::make_foreground(main));
    press(k_ctrl_alt_d);
    EXPECT_TRUE(test::pump_until([&] { return m_hotkeys_pressed.size() == 1; }));
    test::PlainWindow other(L"another program", {200, 150, 600, 450});
    ASSERT_TRUE(test::make_foreground(other.handle()));
    press(k_ctrl_shift_f9);
    EXPECT_TRUE(test::pump_until([&] { return m_hotkeys_pressed.size() == 2; }));
    EXPECT_EQ(m_hotkeys_pressed,
              (std::vector{HotkeyAction::toggle_overlay, HotkeyAction::clear_overlay}));

    // Set again as it is (every save does): still held. Replaced: the old
    // one is free and no longer reaches the program.
    ASSERT_TRUE(m_backend->set_hotkey(HotkeyAction::toggle_overlay, k_ctrl_alt_d.hotkey()));
    EXPECT_TRUE(held(k_ctrl_alt_d));
    ASSERT_TRUE(m_backend->set_hotkey(HotkeyAction::toggle_overlay, k_alt_super_page_up.hotkey()));
    EXPECT_FALSE(held(k_ctrl_alt_d));
    EXPECT_TRUE(held(k_alt_super_page_up));
    press(k_ctrl_alt_d);
    press(k_alt_super_page_up);
    EXPECT_TRUE(test::pump_until([&] { return m_hotkeys_pressed.size() == 3; }));
    test::pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(m_hotkeys_pressed.back(), HotkeyAction::toggle_overlay);
    EXPECT_EQ(m_hotkeys_pressed.size(), 3u);

    // Cleared: free.
    ASSERT_TRUE(m_backend->set_hotkey(HotkeyAction::toggle_overlay, std::nullopt));
    EXPECT_FALSE(held(k_alt_super_page_up));
    EXPECT_TRUE(held(k_ctrl_shift_f9));

    // The program's end lets go of what is still held.
    m_backend.reset();
    EXPECT_FALSE(held(k_ctrl_shift_f9));
}

TEST_F(Hotkeys, ACombinationHeldElsewhereIsTakenAndTheActionHoldsNothing) {
    ASSERT_TRUE(RegisterHotKey(nullptr, k_test_id, k_ctrl_alt_c.modifiers, k_ctrl_alt_c.key));
    ASSERT_TRUE(m_backend->set_hotkey(HotkeyAction::clear_overlay, k_ctrl_alt_shift_x.hotkey()));

    auto taken = m_backend->set_hotkey(HotkeyAction::clear_overlay, k_ctrl_alt_c.hotkey());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, HotkeyError::Kind::taken);
    EXPECT_NE(taken.error().message.find("Ctrl+Alt+C"), std::string::npos) << taken.error().message;
    EXPECT_FALSE(held(k_ctrl_alt_shift_x)) << "the combination it replaced is still held";

    // Once the other holder lets go, asking again gets it.
    UnregisterHotKey(nullptr, k_test_id);
    EXPECT_FALSE(held(k_ctrl_alt_c));
    EXPECT_TRUE(m_backend->set_hotkey(HotkeyAction::clear_overlay, k_ctrl_alt_c.hotkey()));
    EXPECT_TRUE(held(k_ctrl_alt_c));
}

}  // namespace
}  // namespace murra
