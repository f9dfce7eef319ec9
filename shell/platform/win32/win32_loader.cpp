#include "win32_loader.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "../../log.h"
#include "utf16.h"

namespace murra::win32 {
namespace {

using webview2::CreateCoreWebView2EnvironmentWithOptionsFn;
using webview2::CreateWebViewEnvironmentWithOptionsInternalFn;

// The runtime's architecture folder must match this process.
#if defined(__aarch64__)
constexpr wchar_t k_architecture[] = L"arm64";
#elif defined(__x86_64__)
constexpr wchar_t k_architecture[] = L"x64";
#else
constexpr wchar_t k_architecture[] = L"x86";
#endif

struct Channel {
    const wchar_t* name;
    const wchar_t* client_id;  // the product's id with Edge's updater
    bool webview_runtime;      // installed where the Evergreen runtime goes
};

// The Evergreen runtime first; Edge's preview channels carry the same
// engine and are what a developer's machine may have instead.
constexpr Channel k_channels[] = {
    {L"WebView2 Runtime", L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", true},
    {L"Edge Beta", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", false},
    {L"Edge Dev", L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", false},
    {L"Edge Canary", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", false},
};

struct Location {
    const wchar_t* name;
    HKEY hive;
    DWORD view;  // RegGetValueW flag choosing the registry view
    bool per_user;
};

// A per-machine install is registered in the 32-bit view on 64-bit Windows;
// the 64-bit view is read too, as some deployments write there.
const Location k_locations[] = {
    {L"per machine", HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY, false},
    {L"per machine, 64-bit registry", HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6464KEY, false},
    {L"per user", HKEY_CURRENT_USER, 0, true},
};

std::optional<std::wstring> registry_text(const Location& location, const std::wstring& key,
                                          const wchar_t* name) {
    DWORD bytes = 0;
    const DWORD flags = RRF_RT_REG_SZ | location.view;
    if (RegGetValueW(location.hive, key.c_str(), name, flags, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return std::nullopt;
    }
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(location.hive, key.c_str(), name, flags, nullptr, value.data(), &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(std::wcslen(value.c_str()));
    return value;
}

std::wstring known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
    CoTaskMemFree(path);
    return result;
}

// An export of a loaded module as the function type it is documented with.
template <class Function>
Function export_of(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool file_exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool older(const RuntimeVersion& version, const RuntimeVersion& than) {
    return std::lexicographical_compare(version.begin(), version.end(), than.begin(), than.end());
}

struct Installed {
    std::wstring version_text;
    RuntimeVersion version;
    std::wstring dll;
    std::wstring where;  // channel and location, for the log
};

// The version folder of one registration: what the updater's client state
// names, or where the Evergreen installer puts its versions.
std::wstring version_folder(const Channel& channel, const Location& location,
                            const std::wstring& version) {
    const std::wstring state =
        std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + channel.client_id;
    if (auto folder = registry_text(location, state, L"EBWebView"); folder && !folder->empty()) {
        return *folder;
    }
    if (!channel.webview_runtime) return {};
    const std::wstring root =
        known_folder(location.per_user ? FOLDERID_LocalAppData : FOLDERID_ProgramFilesX86);
    if (root.empty()) return {};
    return root + L"\\Microsoft\\EdgeWebView\\Application\\" + version;
}

// Every registered install of one channel that has its engine on disk.
void collect(const Channel& channel, std::vector<Installed>& usable, RuntimeSearch& search) {
    const std::wstring clients =
        std::wstring(L"Software\\Microsoft\\EdgeUpdate\\Clients\\") + channel.client_id;
    for (const Location& location : k_locations) {
        auto version_text = registry_text(location, clients, L"pv");
        if (!version_text) continue;
        auto version = parse_runtime_version(*version_text);
        if (!version) continue;
        std::wstring folder = version_folder(channel, location, *version_text);
        if (folder.empty()) continue;
        std::wstring dll = folder + L"\\EBWebView\\" + k_architecture + L"\\EmbeddedBrowserWebView.dll";
        if (!file_exists(dll)) continue;
        if (older(*version, k_minimum_runtime)) {
            search.too_old.push_back(*version_text);
            continue;
        }
        usable.push_back({*version_text, *version, std::move(dll),
                          std::wstring(channel.name) + L", " + location.name});
    }
}

std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::optional<WebViewRuntime> loader_beside_program() {
    const std::wstring path = program_folder() + L"WebView2Loader.dll";
    if (!file_exists(path)) return std::nullopt;
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    auto create = export_of<CreateCoreWebView2EnvironmentWithOptionsFn>(
        module, "CreateCoreWebView2EnvironmentWithOptions");
    if (create == nullptr) {
        log_printf("murra: %s is no web view loader (error %lu); looking further",
                   utf8_from_utf16(path).c_str(), GetLastError());
        return std::nullopt;
    }
    return WebViewRuntime{
        .description = "WebView2Loader.dll beside the program (" + utf8_from_utf16(path) + ")",
        .create = [create](const std::wstring& data_folder, auto* options, auto* handler) {
            return create(nullptr, data_folder.c_str(), options, handler);
        },
    };
}

std::optional<WebViewRuntime> load_installed(const Installed& installed) {
    HMODULE module = LoadLibraryExW(installed.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    auto create = export_of<CreateWebViewEnvironmentWithOptionsInternalFn>(
        module, webview2::k_create_environment_export);
    if (create == nullptr) {
        log_printf("murra: cannot load the web view runtime %s (error %lu)",
                   utf8_from_utf16(installed.dll).c_str(), GetLastError());
        return std::nullopt;
    }
    return WebViewRuntime{
        .description = utf8_from_utf16(installed.where) + " " +
                       utf8_from_utf16(installed.version_text) + " (" +
                       utf8_from_utf16(installed.dll) + ")",
        .create =
            [create](const std::wstring& data_folder, auto* options, auto* handler) {
                // The options travel as IUnknown; the runtime asks them for
                // each options interface it knows.
                return create(true, webview2::k_runtime_type_evergreen, data_folder.c_str(),
                              options, handler);
            },
    };
}

}  // namespace

std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text) {
    RuntimeVersion version{};
    std::size_t part = 0;
    bool digits = false;
    for (wchar_t c : text) {
        if (c == L'.') {
            if (!digits || ++part == version.size()) return std::nullopt;
            digits = false;
        } else if (c >= L'0' && c <= L'9' && version[part] < 100000000u) {
            version[part] = version[part] * 10 + static_cast<unsigned>(c - L'0');
            digits = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits || part != version.size() - 1) return std::nullopt;
    if (version == RuntimeVersion{}) return std::nullopt;
    return version;
}

RuntimeSearch find_webview_runtime() {
    RuntimeSearch search;
    if (auto beside = loader_beside_program()) {
        search.runtime = std::move(beside);
        return search;
    }
    for (const Channel& channel : k_channels) {
        std::vector<Installed> usable;
        collect(channel, usable, search);
        // The newest install of the first channel that has one.
        std::stable_sort(usable.begin(), usable.end(), [](const Installed& a, const Installed& b) {
            return older(b.version, a.version);
        });
        for (const Installed& installed : usable) {
            if (auto runtime = load_installed(installed)) {
                search.runtime = std::move(runtime);
                return search;
            }
        }
    }
    return search;
}

void show_missing_runtime_message(const RuntimeSearch& search) {
    std::wstring found;
    if (!search.too_old.empty()) {
        found = L"本机的版本 " + search.too_old.front() + L" 过旧，至少需要 " +
                k_minimum_runtime_text + L"。\nThe version here, " + search.too_old.front() +
                L", is too old; " + k_minimum_runtime_text + L" or later is needed.\n\n";
    }
    const std::wstring text =
        L"MURRA Danmaku 需要 Microsoft Edge WebView2 运行时，但本机没有可用的版本。\n"
        L"请从以下网址下载并安装后，再启动 MURRA Danmaku：\n" +
        std::wstring(k_runtime_download_page) +
        L"\n\nMURRA Danmaku needs the Microsoft Edge WebView2 Runtime, and this computer "
        L"has no version it can use.\nDownload and install it from the page above, then "
        L"start MURRA Danmaku again.\n\n" +
        found;
    MessageBoxW(nullptr, text.c_str(), L"MURRA Danmaku", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void show_runtime_failure_message(HRESULT error) {
    wchar_t code[16];
    std::swprintf(code, std::size(code), L"0x%08lX", static_cast<unsigned long>(error));
    const std::wstring text =
        L"Microsoft Edge WebView2 运行时无法启动（错误 " + std::wstring(code) +
        L"）。请重新安装运行时后再试：\n" + k_runtime_download_page +
        L"\n\nThe Microsoft Edge WebView2 Runtime could not start (error " + code +
        L"). Reinstall it from the page above and try again.";
    MessageBoxW(nullptr, text.c_str(), L"MURRA Danmaku", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace murra::win32
