// The login entry: the user's Run value written and removed, nothing else
// touched, an entry that starts another copy left alone; and the argument
// it starts the program with read back from the command line.

#include <gtest/gtest.h>

#include "desktop.h"
#include "installer_support.h"
#include "utf16.h"
#include "win32_autostart.h"

namespace murra {
namespace {

const std::wstring k_run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring k_name = L"MURRA Danmaku";

std::optional<std::wstring> entry() {
    return test::registry_string(HKEY_CURRENT_USER, k_run_key, k_name);
}

class Autostart : public testing::Test {
  protected:
    void SetUp() override {
        // On Windows the value may be a real user's, not the tests' to
        // touch; under Wine the prefix is the tests' own.
        if (!test::under_wine() && entry())
            GTEST_SKIP() << "this user starts MURRA Danmaku at login";
        RegDeleteKeyValueW(HKEY_CURRENT_USER, k_run_key.c_str(), k_name.c_str());
    }
    void TearDown() override {
        if (!IsSkipped()) RegDeleteKeyValueW(HKEY_CURRENT_USER, k_run_key.c_str(), k_name.c_str());
    }

    std::unique_ptr<win32::Backend> m_backend = test::make_backend();
    const std::wstring m_program = win32::executable_path();
};

TEST_F(Autostart, TheEntryIsWrittenAndRemovedAndNothingElseIsTouched) {
    const std::wstring other_command = L"\"C:\\Other\\other.exe\" /background";
    test::TemporaryValue other(HKEY_CURRENT_USER, 0, k_run_key, L"MURRA test: another program",
                               other_command);
    ASSERT_TRUE(other.set());
    EXPECT_EQ(m_backend->autostart_enabled(), false);

    for (int round = 0; round < 2; ++round) {  // a second time changes nothing
        ASSERT_TRUE(m_backend->set_autostart(true));
        EXPECT_EQ(entry(), L"\"" + m_program + L"\" --autostart");
        EXPECT_EQ(m_backend->autostart_enabled(), true);
    }
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(m_backend->set_autostart(false));
        EXPECT_EQ(entry(), std::nullopt);
        EXPECT_EQ(m_backend->autostart_enabled(), false);
    }
    EXPECT_EQ(test::registry_string(HKEY_CURRENT_USER, k_run_key, L"MURRA test: another program"),
              other_command);
}

TEST_F(Autostart, AnEntryIsOursOnlyWhenItStartsThisExecutable) {
    std::wstring upper = m_program;
    CharUpperW(upper.data());
    const std::wstring longer_name = m_program.substr(0, m_program.size() - 4) + L"2.exe";
    struct Case {
        std::wstring command;
        bool ours;
    };
    for (const Case& c : {
             Case{L"\"" + m_program + L"\" --autostart", true},
             Case{m_program, true},
             Case{m_program + L" --autostart", true},
             Case{L"\"" + upper + L"\"", true},
             Case{L"\"" + longer_name + L"\" --autostart", false},
             Case{longer_name, false},
             Case{L"\"C:\\Other\\murra-danmaku.exe\" --autostart", false},
             Case{L"", false},
         }) {
        SCOPED_TRACE(win32::utf8_from_utf16(c.command));
        test::TemporaryValue value(HKEY_CURRENT_USER, 0, k_run_key, k_name, c.command);
        ASSERT_TRUE(value.set());
        EXPECT_EQ(m_backend->autostart_enabled(), c.ours);
        ASSERT_TRUE(m_backend->set_autostart(false));
        EXPECT_EQ(entry().has_value(), !c.ours);
    }
}

TEST(AutostartArgument, OnlyAnArgumentOfItsOwnAfterTheProgramName) {
    struct Case {
        const wchar_t* command_line;
        bool at_login;
    };
    for (const Case& c : {
             Case{L"\"C:\\Programs\\MURRA Danmaku\\murra-danmaku.exe\" --autostart", true},
             Case{L"murra-danmaku.exe other \"--autostart\"", true},
             Case{L"\"C:\\Programs\\MURRA Danmaku\\murra-danmaku.exe\"", false},
             Case{L"\"C:\\--autostart\\murra-danmaku.exe\"", false},
             Case{L"--autostart", false},
             Case{L"murra-danmaku.exe --autostart=1", false},
             Case{L"murra-danmaku.exe \"a --autostart\"", false},
         }) {
        EXPECT_EQ(win32::has_autostart_argument(c.command_line), c.at_login)
            << win32::utf8_from_utf16(c.command_line);
    }
    // This test program was started without it.
    EXPECT_FALSE(test::make_backend()->started_at_login());
}

}  // namespace
}  // namespace murra
