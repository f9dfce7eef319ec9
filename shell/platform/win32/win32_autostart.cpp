#include "win32_autostart.h"

#include <windows.h>

#include <shellapi.h>

#include <optional>
#include <vector>

#include "../desktop.h"
#include "utf16.h"
#include "win32_error.h"

namespace murra::win32 {
namespace {

constexpr wchar_t k_run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The value's text, nothing when there is no such value (or no Run key).
Result<std::optional<std::wstring>> read_entry(const std::wstring& name) {
    for (;;) {
        DWORD bytes = 0;
        // REG_SZ only: an expandable value comes back expanded as one.
        LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, k_run_key, name.c_str(), RRF_RT_REG_SZ,
                                      nullptr, nullptr, &bytes);
        if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
        // Some other program's value of another type: not a command of ours.
        if (status == ERROR_UNSUPPORTED_TYPE) return std::wstring();
        if (status != ERROR_SUCCESS) {
            return fail("cannot read the login entry: " + system_error_text(status));
        }
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        status = RegGetValueW(HKEY_CURRENT_USER, k_run_key, name.c_str(), RRF_RT_REG_SZ, nullptr,
                              text.data(), &bytes);
        // Rewritten between the two reads with a longer text: again.
        if (status == ERROR_MORE_DATA) continue;
        if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (status != ERROR_SUCCESS) {
            return fail("cannot read the login entry: " + system_error_text(status));
        }
        text.resize(wcsnlen(text.c_str(), text.size()));
        return text;
    }
}

// Whether `command` starts this executable. Paths compare as the file system
// does, without regard to case; the uninstaller applies the same rule.
bool starts_this_executable(std::wstring_view command) {
    const bool quoted = command.starts_with(L'"');
    if (quoted) command.remove_prefix(1);
    const std::wstring path = executable_path();
    if (command.size() < path.size()) return false;
    if (CompareStringOrdinal(command.data(), static_cast<int>(path.size()), path.data(),
                             static_cast<int>(path.size()), TRUE) != CSTR_EQUAL) {
        return false;
    }
    // The path must end where the command's first word does, not be the
    // start of a longer name.
    const std::wstring_view rest = command.substr(path.size());
    return rest.empty() || rest.front() == (quoted ? L'"' : L' ');
}

}  // namespace

bool has_autostart_argument(const wchar_t* command_line) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(command_line, &count);
    if (arguments == nullptr) return false;
    const std::wstring wanted = utf16_from_utf8(platform::k_autostart_argument);
    bool found = false;
    for (int i = 1; i < count && !found; ++i)
        found = wanted == arguments[i];
    LocalFree(arguments);
    return found;
}

std::wstring executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // A path that fills the buffer may have been cut short.
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

Result<bool> autostart_enabled(const std::wstring& name) {
    auto entry = read_entry(name);
    if (!entry) return std::unexpected(entry.error());
    return entry->has_value() && starts_this_executable(**entry);
}

Result<> set_autostart(const std::wstring& name, bool enabled) {
    if (enabled) {
        const std::wstring command =
            L"\"" + executable_path() + L"\" " + utf16_from_utf8(platform::k_autostart_argument);
        const LSTATUS status =
            RegSetKeyValueW(HKEY_CURRENT_USER, k_run_key, name.c_str(), REG_SZ, command.c_str(),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) {
            return fail("cannot write the login entry: " + system_error_text(status));
        }
        return {};
    }
    auto entry = read_entry(name);
    if (!entry) return std::unexpected(entry.error());
    if (!entry->has_value() || !starts_this_executable(**entry)) return {};
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, k_run_key, name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return fail("cannot remove the login entry: " + system_error_text(status));
    }
    return {};
}

}  // namespace murra::win32
