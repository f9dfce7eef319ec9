#include "win32_log.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>

#include "../../log.h"
#include "utf16.h"
#include "win32_environment.h"
#include "win32_error.h"

// ntdll's, declared here: the SDK declares it only for drivers.
extern "C" __declspec(dllimport) LONG WINAPI RtlGetVersion(OSVERSIONINFOW* version);

namespace murra::win32 {

std::wstring log_folder(const std::string& identifier) {
    const std::wstring folder = program_data_folder(identifier);
    return folder.empty() ? folder : folder + L"\\logs";
}

Result<> open_program_log(const std::string& identifier, const std::string& product,
                          const std::string& version) {
    const std::wstring folder = log_folder(identifier);
    if (folder.empty()) return fail("the user's local application data folder is unknown");
    if (auto opened = open_log_file(std::filesystem::path(folder) / L"murra-danmaku.log");
        !opened) {
        return opened;
    }
    OSVERSIONINFOW windows{};
    windows.dwOSVersionInfoSize = sizeof(windows);
    RtlGetVersion(&windows);
    log_printf("murra: %s %s on Windows %lu.%lu build %lu", product.c_str(), version.c_str(),
               windows.dwMajorVersion, windows.dwMinorVersion, windows.dwBuildNumber);
    return {};
}

Result<> open_in_explorer(const std::wstring& folder) {
    const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
        return fail("cannot make the folder " + utf8_from_utf16(folder) + ": " +
                    system_error_text(static_cast<DWORD>(made)));
    }
    // A folder opened with "explore" always shows in Explorer, whatever
    // else the user made the default for folders.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"explore", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        return fail("Explorer did not open " + utf8_from_utf16(folder) + " (error " +
                    std::to_string(result) + ")");
    }
    return {};
}

}  // namespace murra::win32
