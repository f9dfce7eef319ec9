#include "gtk_autostart.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace murra::gtk {
namespace {

constexpr const char* k_group = G_KEY_FILE_DESKTOP_GROUP;

bool reserved(char c) {
    return std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr;
}

// The Exec value's arguments, undoing desktop_exec_argument: double quotes
// follow the shell's rules for them, and then "%%" stands for "%".
std::vector<std::string> exec_arguments(const char* exec) {
    std::vector<std::string> arguments;
    g_auto(GStrv) argv = nullptr;
    if (!g_shell_parse_argv(exec, nullptr, &argv, nullptr)) return arguments;
    for (char** argument = argv; *argument != nullptr; ++argument) {
        std::string text;
        for (const char* c = *argument; *c != '\0'; ++c) {
            text += *c;
            if (c[0] == '%' && c[1] == '%') ++c;
        }
        arguments.push_back(std::move(text));
    }
    return arguments;
}

// A path as error texts carry it: pages get only valid UTF-8.
std::string display_name(const std::string& path) {
    g_autofree char* name = g_filename_display_name(path.c_str());
    return name;
}

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
    const bool quote = argument.empty() || std::ranges::any_of(argument, reserved);
    std::string text;
    for (char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) text += '\\';
        text += c;
        // Field codes are expanded even inside quotes.
        if (c == '%') text += '%';
    }
    return quote ? '"' + text + '"' : text;
}

Result<std::string> autostart_entry(const EntryTarget& target) {
    // The error names no path: one that is not UTF-8 could not reach a page.
    if (!g_utf8_validate(target.executable.data(), static_cast<gssize>(target.executable.size()),
                         nullptr)) {
        return fail("the path of this program is not UTF-8 text, which a login entry cannot hold");
    }
    std::string exec = desktop_exec_argument(target.executable);
    for (const std::string& argument : target.arguments) {
        exec += ' ' + desktop_exec_argument(argument);
    }
    // GKeyFile adds the key file's own escapes (a backslash doubled, a line
    // break as \n) on top of the Exec quoting, as the rules require.
    g_autoptr(GKeyFile) file = g_key_file_new();
    g_key_file_set_string(file, k_group, G_KEY_FILE_DESKTOP_KEY_TYPE,
                          G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(file, k_group, G_KEY_FILE_DESKTOP_KEY_VERSION, "1.0");
    g_key_file_set_string(file, k_group, G_KEY_FILE_DESKTOP_KEY_NAME, target.name.c_str());
    g_key_file_set_string(file, k_group, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
    // A removed program leaves no broken entry behind: the desktop skips it.
    g_key_file_set_string(file, k_group, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC,
                          target.executable.c_str());
    g_key_file_set_string(file, k_group, G_KEY_FILE_DESKTOP_KEY_ICON, target.identifier.c_str());
    g_key_file_set_boolean(file, k_group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    g_key_file_set_boolean(file, k_group, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, FALSE);
    g_key_file_set_boolean(file, k_group, "X-GNOME-Autostart-enabled", TRUE);
    gsize length = 0;
    g_autofree char* data = g_key_file_to_data(file, &length, nullptr);
    return std::string(data, length);
}

LoginEntry::LoginEntry(std::string folder, EntryTarget target)
    : m_folder(std::move(folder)), m_target(std::move(target)) {
    g_autofree char* path =
        g_build_filename(m_folder.c_str(), (m_target.identifier + ".desktop").c_str(), nullptr);
    m_path = path;
}

Result<LoginEntry::Found> LoginEntry::find() const {
    g_autoptr(GKeyFile) file = g_key_file_new();
    g_autoptr(GError) error = nullptr;
    if (!g_key_file_load_from_file(file, m_path.c_str(), G_KEY_FILE_NONE, &error)) {
        if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) return Found{};
        // A file that is no key file was not written by us.
        if (error->domain == G_KEY_FILE_ERROR) return Found{};
        return fail("cannot read the login entry " + display_name(m_path) + ": " + error->message);
    }
    g_autofree char* exec =
        g_key_file_get_string(file, k_group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    const auto arguments = exec != nullptr ? exec_arguments(exec) : std::vector<std::string>{};
    // The desktop's own switch for the entry may have turned it off.
    const auto turned_off = [&](const char* key, gboolean off_value) {
        g_autoptr(GError) missing = nullptr;
        const gboolean value = g_key_file_get_boolean(file, k_group, key, &missing);
        return missing == nullptr && value == off_value;
    };
    return Found{.ours = !arguments.empty() && arguments.front() == m_target.executable,
                 .turned_off = turned_off(G_KEY_FILE_DESKTOP_KEY_HIDDEN, TRUE) ||
                               turned_off("X-GNOME-Autostart-enabled", FALSE)};
}

Result<bool> LoginEntry::enabled() const {
    auto found = find();
    if (!found) return std::unexpected(found.error());
    return found->ours && !found->turned_off;
}

Result<> LoginEntry::set(bool enabled) const {
    if (!enabled) {
        auto found = find();
        if (!found) return std::unexpected(found.error());
        // Only an entry that starts this executable is ours to remove,
        // whether the desktop turned it off or not.
        if (!found->ours) return {};
        if (g_unlink(m_path.c_str()) != 0 && errno != ENOENT) {
            return fail("cannot remove the login entry " + display_name(m_path) + ": " +
                        g_strerror(errno));
        }
        return {};
    }

    auto text = autostart_entry(m_target);
    if (!text) return std::unexpected(text.error());
    // The base folder is private by the XDG rules when we are the first to
    // make it.
    if (g_mkdir_with_parents(m_folder.c_str(), 0700) != 0) {
        return fail("cannot create the folder " + display_name(m_folder) + ": " +
                    g_strerror(errno));
    }
    g_autoptr(GError) error = nullptr;
    if (!g_file_set_contents_full(m_path.c_str(), text->data(), static_cast<gssize>(text->size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error)) {
        return fail("cannot write the login entry " + display_name(m_path) + ": " + error->message);
    }
    return {};
}

std::string this_executable() {
    g_autofree char* link = g_file_read_link("/proc/self/exe", nullptr);
    if (link == nullptr) return {};
    std::string path = link;
    // The kernel's mark for an executable replaced on disk while it runs (an
    // upgrade); the new one is at the same path.
    constexpr std::string_view k_deleted = " (deleted)";
    if (path.ends_with(k_deleted)) path.resize(path.size() - k_deleted.size());
    return path;
}

bool started_with_argument(std::string_view argument) {
    g_autofree char* data = nullptr;
    gsize length = 0;
    if (!g_file_get_contents("/proc/self/cmdline", &data, &length, nullptr)) return false;
    // NUL-separated; the first is the program's own name.
    std::string_view rest(data, length);
    bool first = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        const std::string_view part = rest.substr(0, end);
        if (!first && part == argument) return true;
        first = false;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace murra::gtk
