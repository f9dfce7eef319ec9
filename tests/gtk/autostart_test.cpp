#include <gio/gdesktopappinfo.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "gtk_autostart.h"
#include "x_client.h"

namespace murra::gtk {
namespace {

namespace fs = std::filesystem;

TEST(DesktopExecArgument, QuotesWhatTheRulesReserveAndDoublesPercentSigns) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/usr/bin/murra-danmaku", "/usr/bin/murra-danmaku"},
        {"--autostart", "--autostart"},
        {"/opt/100%/murra", "/opt/100%%/murra"},
        {"/home/a b/murra", R"("/home/a b/murra")"},
        {R"(/x/"q"/$HOME/`id`/back\slash)", R"("/x/\"q\"/\$HOME/\`id\`/back\\slash")"},
        {"/x/it's 50%", R"("/x/it's 50%%")"},
        {"/x/~;&|<>*?#()", R"x("/x/~;&|<>*?#()")x"},
        {"/home/张三/murra", "/home/张三/murra"},
        {"", R"("")"},
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(desktop_exec_argument(argument), expected) << argument;
    }
}

// A throwaway configuration folder with an autostart folder in it, and a
// stand-in for the program at a path that needs every kind of quoting.
class LoginEntryTest : public testing::Test {
  protected:
    LoginEntryTest() {
        g_autofree char* made = g_dir_make_tmp("murra-autostart-XXXXXX", nullptr);
        root = made;
        folder = root / "config" / "autostart";
        // No percent sign: GLib takes Exec's "%%" for two characters when it
        // checks that the program exists, and would drop the entry.
        const fs::path bin = root / R"(my "apps" $HOME `x` it's back\slash)";
        fs::create_directories(bin);
        executable = bin / "murra-danmaku";
        // Writes the arguments it was started with, one a line.
        std::ofstream(executable)
            << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$MURRA_RECORD\"\n";
        fs::permissions(executable, fs::perms::owner_all);
    }
    ~LoginEntryTest() override { fs::remove_all(root); }

    LoginEntry entry(const fs::path& program) const {
        return LoginEntry(folder, EntryTarget{.name = "MURRA Danmaku",
                                              .identifier = "app.murra.danmaku",
                                              .executable = program,
                                              .arguments = {"--autostart"}});
    }

    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& file : fs::recursive_directory_iterator(root / "config")) {
            names.insert(fs::relative(file.path(), root / "config"));
        }
        return names;
    }

    fs::path root;
    fs::path folder;
    fs::path executable;
};

TEST_F(LoginEntryTest, TheDesktopStartsTheEntryWithTheAutostartArgument) {
    const LoginEntry login = entry(executable);
    ASSERT_TRUE(login.set(true));
    EXPECT_EQ(login.path(), (folder / "app.murra.danmaku.desktop").string());
    EXPECT_EQ(login.enabled(), true);

    // Started as a login does it: GLib reads the entry by the Desktop Entry
    // rules (the key file's escapes, then Exec's quoting) and runs it.
    g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_filename(login.path().c_str());
    ASSERT_NE(info, nullptr);  // also: TryExec names a program that is there
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "MURRA Danmaku");
    EXPECT_FALSE(g_desktop_app_info_get_nodisplay(info));
    const fs::path record = root / "record";
    g_setenv("MURRA_RECORD", record.c_str(), TRUE);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/murra-test-bus", TRUE);
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << error->message;
    std::string text;
    ASSERT_TRUE(test::pump_until([&] {
        std::ifstream in(record);
        text.assign(std::istreambuf_iterator<char>(in), {});
        return text.ends_with("\n") && text.find("--autostart") != std::string::npos;
    }));
    EXPECT_EQ(text, executable.string() + "\n--autostart\n");
}

TEST_F(LoginEntryTest, TurningItOffRemovesOurEntryAndNothingElse) {
    fs::create_directories(folder);
    std::ofstream(folder / "other.desktop") << "[Desktop Entry]\nType=Application\nExec=other\n";
    const LoginEntry login = entry(executable);
    ASSERT_TRUE(login.set(true));
    ASSERT_TRUE(login.set(false));
    EXPECT_EQ(login.enabled(), false);
    EXPECT_EQ(files(), (std::set<std::string>{"autostart", "autostart/other.desktop"}));
    ASSERT_TRUE(login.set(false));  // nothing there: nothing to do
}

TEST_F(LoginEntryTest, AnEntryThatStartsAnotherExecutableIsNotOurs) {
    ASSERT_TRUE(entry(root / "elsewhere" / "murra-danmaku").set(true));
    const LoginEntry login = entry(executable);
    EXPECT_EQ(login.enabled(), false);
    ASSERT_TRUE(login.set(false));
    EXPECT_TRUE(fs::exists(login.path()));

    // Turning it on makes it ours.
    ASSERT_TRUE(login.set(true));
    EXPECT_EQ(login.enabled(), true);
}

TEST_F(LoginEntryTest, AnEntryTheDesktopTurnedOffIsOffButStillOurs) {
    const LoginEntry login = entry(executable);
    ASSERT_TRUE(login.set(true));
    { std::ofstream(login.path(), std::ios::app) << "Hidden=true\n"; }
    EXPECT_EQ(login.enabled(), false);
    ASSERT_TRUE(login.set(false));
    EXPECT_FALSE(fs::exists(login.path()));
}

TEST_F(LoginEntryTest, AFolderThatCannotBeMadeFailsWithItsName) {
    fs::create_directories(folder.parent_path());
    std::ofstream(folder) << "a file where the folder should be";
    auto written = entry(executable).set(true);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find(folder.string()), std::string::npos)
        << written.error().message;
}

}  // namespace
}  // namespace murra::gtk
