#include "fake_runtime_client.h"

#include <objbase.h>

#include <filesystem>
#include <fstream>

#include "fake_runtime/protocol.h"

namespace murra::test::fake_runtime {
namespace {

namespace fs = std::filesystem;
using murra::fake_runtime::k_command_magic;
using murra::fake_runtime::k_log_variable;
using murra::fake_runtime::k_window_class;

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring executable_folder() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// A name no other test of any run on this machine uses.
std::wstring unique_name(const std::wstring& name) {
    static int counter = 0;
    return L"murra-" + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64());
}

std::wstring temp_folder() {
    wchar_t path[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, path);
    return path;
}

struct Place {
    HKEY root;
    std::wstring base;
    REGSAM view;
};

Place place_of(RegistryLocation location) {
    switch (location) {
        case RegistryLocation::machine_32bit_view:
            return {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\EdgeUpdate", KEY_WOW64_32KEY};
        case RegistryLocation::machine_64bit_view:
            return {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\EdgeUpdate", KEY_WOW64_64KEY};
        case RegistryLocation::user:
            break;
    }
    return {HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate", 0};
}

}  // namespace

std::wstring built_dll() {
    return executable_folder() + L"fake_runtime\\EmbeddedBrowserWebView.dll";
}

std::wstring fresh_folder(const std::wstring& name) {
    const fs::path folder = fs::path(temp_folder()) / unique_name(name);
    fs::create_directories(folder);
    return folder.wstring();
}

struct InstalledRuntime::Parts {
    Place place;
    // Keys this installation made, outermost first; the values it wrote.
    std::vector<std::wstring> created_keys;
    std::vector<std::pair<std::wstring, std::wstring>> values;
    std::wstring root_folder;
    bool created_root = false;
    std::wstring version_folder;

    std::optional<std::string> write(const std::wstring& key, const std::wstring& name,
                                     const std::wstring& value);
};

std::optional<std::string> InstalledRuntime::Parts::write(const std::wstring& key,
                                                          const std::wstring& name,
                                                          const std::wstring& value) {
    // Level by level, to know which keys were there before and must stay.
    std::wstring path;
    for (std::size_t at = 0; at != std::wstring::npos;) {
        const std::size_t next = key.find(L'\\', at);
        path = key.substr(0, next);
        at = next == std::wstring::npos ? next : next + 1;
        HKEY opened = nullptr;
        DWORD disposition = 0;
        const LSTATUS status =
            RegCreateKeyExW(place.root, path.c_str(), 0, nullptr, 0, KEY_WRITE | place.view,
                            nullptr, &opened, &disposition);
        if (status != ERROR_SUCCESS)
            return "cannot create " + utf8(path) + ": " + std::to_string(status);
        RegCloseKey(opened);
        if (disposition == REG_CREATED_NEW_KEY) created_keys.push_back(path);
    }
    HKEY opened = nullptr;
    if (RegOpenKeyExW(place.root, key.c_str(), 0, KEY_SET_VALUE | place.view, &opened) !=
        ERROR_SUCCESS)
        return "cannot open " + utf8(key);
    const LSTATUS status = RegSetValueExW(opened, name.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(value.c_str()),
                                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
    values.emplace_back(key, name);
    if (status != ERROR_SUCCESS) return "cannot set " + utf8(name) + ": " + std::to_string(status);
    return std::nullopt;
}

std::expected<InstalledRuntime, std::string> InstalledRuntime::install(
    const std::wstring& root, const std::wstring& version, RegistryLocation location,
    const std::wstring& client_id, const std::wstring& dll) {
    auto parts = std::make_unique<Parts>();
    parts->place = place_of(location);
    parts->root_folder = root;
    parts->version_folder = (fs::path(root) / version).wstring();
    // From here on a failure undoes what was done, through the destructor.
    InstalledRuntime installed(std::move(parts));
    Parts& made = *installed.m_parts;

    std::error_code error;
    made.created_root = !fs::exists(root, error);
    const fs::path arch = fs::path(made.version_folder) / L"EBWebView" / L"x64";
    fs::create_directories(arch, error);
    if (error)
        return std::unexpected("cannot create " + utf8(arch.wstring()) + ": " + error.message());
    fs::copy_file(dll, arch / L"EmbeddedBrowserWebView.dll", fs::copy_options::overwrite_existing,
                  error);
    if (error) return std::unexpected("cannot copy " + utf8(dll) + ": " + error.message());
    std::ofstream(fs::path(made.version_folder) / L"msedgewebview2.exe");

    const std::wstring& base = made.place.base;
    if (auto failed = made.write(base + L"\\Clients\\" + client_id, L"pv", version))
        return std::unexpected(*failed);
    if (auto failed =
            made.write(base + L"\\ClientState\\" + client_id, L"EBWebView", made.version_folder))
        return std::unexpected(*failed);
    return installed;
}

InstalledRuntime::InstalledRuntime(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}
InstalledRuntime::InstalledRuntime(InstalledRuntime&&) noexcept = default;
InstalledRuntime& InstalledRuntime::operator=(InstalledRuntime&& other) noexcept {
    if (this != &other) {
        remove();
        m_parts = std::move(other.m_parts);
    }
    return *this;
}
InstalledRuntime::~InstalledRuntime() {
    remove();
}

const std::wstring& InstalledRuntime::version_folder() const {
    return m_parts->version_folder;
}

std::wstring InstalledRuntime::dll() const {
    return m_parts->version_folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

bool InstalledRuntime::remove() {
    if (!m_parts) return true;
    const std::unique_ptr<Parts> parts = std::move(m_parts);
    const Place& place = parts->place;
    bool clean = true;
    for (const auto& [key, name] : parts->values) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(place.root, key.c_str(), 0, KEY_SET_VALUE | place.view, &opened) !=
            ERROR_SUCCESS)
            continue;
        const LSTATUS status = RegDeleteValueW(opened, name.c_str());
        clean = clean && (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
        RegCloseKey(opened);
    }
    for (auto key = parts->created_keys.rbegin(); key != parts->created_keys.rend(); ++key) {
        const LSTATUS status = RegDeleteKeyExW(place.root, key->c_str(), place.view, 0);
        clean = clean && (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
    }
    std::error_code error;
    fs::remove_all(parts->version_folder, error);
    clean = clean && !error && !fs::exists(parts->version_folder);
    if (parts->created_root) fs::remove(parts->root_folder, error);
    return clean;
}

std::expected<PlacedLoader, std::string> PlacedLoader::place(const std::wstring& folder,
                                                             const std::wstring& dll) {
    PlacedLoader placed;
    const fs::path target = fs::path(folder) / L"WebView2Loader.dll";
    std::error_code error;
    fs::copy_file(dll, target, fs::copy_options::overwrite_existing, error);
    if (error) return std::unexpected("cannot copy " + utf8(dll) + ": " + error.message());
    placed.m_path = target.wstring();
    return placed;
}

PlacedLoader::PlacedLoader(PlacedLoader&& other) noexcept
    : m_path(std::exchange(other.m_path, {})) {}
PlacedLoader& PlacedLoader::operator=(PlacedLoader&& other) noexcept {
    std::swap(m_path, other.m_path);
    return *this;
}
PlacedLoader::~PlacedLoader() {
    if (!m_path.empty()) DeleteFileW(m_path.c_str());
}

RuntimeLog::RuntimeLog() : m_path(temp_folder() + unique_name(L"fake-runtime") + L".jsonl") {}

RuntimeLog::~RuntimeLog() {
    DeleteFileW(m_path.c_str());
}

void RuntimeLog::use_in_this_process() const {
    SetEnvironmentVariableW(k_log_variable, m_path.c_str());
}

std::wstring RuntimeLog::environment_entry() const {
    return std::wstring(k_log_variable) + L"=" + m_path;
}

std::vector<Record> RuntimeLog::records() const {
    std::vector<Record> records;
    HANDLE file = CreateFileW(m_path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return records;
    std::string text;
    char buffer[1 << 16];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(file);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        Record record = Record::parse(text.substr(start, end - start), nullptr, false);
        if (record.is_object()) records.push_back(std::move(record));
    }
    return records;
}

std::vector<Record> RuntimeLog::matching(const Match& match) const {
    std::vector<Record> found;
    for (Record& record : records())
        if (match(record)) found.push_back(std::move(record));
    return found;
}

std::optional<Record> RuntimeLog::wait_for(const Match& match,
                                           std::chrono::milliseconds timeout) const {
    std::optional<Record> found;
    pump_until(
        [&] {
            for (Record& record : records())
                if (match(record)) {
                    found = std::move(record);
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

bool RuntimeLog::send(const nlohmann::json& command, std::chrono::milliseconds timeout) const {
    HWND window = nullptr;
    pump_until(
        [&] {
            window = FindWindowExW(HWND_MESSAGE, nullptr, k_window_class, m_path.c_str());
            return window != nullptr;
        },
        timeout);
    if (window == nullptr) return false;
    std::string text = command.dump();
    COPYDATASTRUCT data{
        .dwData = k_command_magic,
        .cbData = static_cast<DWORD>(text.size()),
        .lpData = text.data(),
    };
    DWORD_PTR result = FALSE;
    const LRESULT sent =
        SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                            static_cast<UINT>(timeout.count()), &result);
    return sent != 0 && result == TRUE;
}

namespace {

Match kind_and_view(const char* kind, const std::string& name, int view) {
    return [kind, name, view](const Record& record) {
        if (!record.contains(kind) || record[kind] != name) return false;
        return view < 0 || record.value("view", -1) == view;
    };
}

}  // namespace

Match call(const std::string& name, int view) {
    return kind_and_view("call", name, view);
}
Match event(const std::string& name, int view) {
    return kind_and_view("event", name, view);
}
Match completed(const std::string& name, int view) {
    return kind_and_view("completed", name, view);
}
Match dcomp(const std::string& name) {
    return kind_and_view("dcomp", name, -1);
}

HMODULE load_fake_dcomp() {
    return LoadLibraryW((executable_folder() + L"fake_dcomp\\dcomp.dll").c_str());
}

std::vector<Record> fake_dcomp_records() {
    HMODULE fake = GetModuleHandleW(L"dcomp.dll");
    using RecordsFn = LPSTR(STDAPICALLTYPE*)();
    auto read = fake != nullptr ? reinterpret_cast<RecordsFn>(reinterpret_cast<void*>(
                                      GetProcAddress(fake, "MurraFakeDcompRecords")))
                                : nullptr;
    std::vector<Record> records;
    if (read == nullptr) return records;
    LPSTR lines = read();
    std::string_view rest = lines != nullptr ? lines : "";
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) break;
        records.push_back(Record::parse(rest.substr(0, end), nullptr, false));
        rest.remove_prefix(end + 1);
    }
    CoTaskMemFree(lines);
    return records;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

}  // namespace murra::test::fake_runtime
