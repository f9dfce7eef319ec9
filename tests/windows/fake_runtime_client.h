#pragma once

// The test side of the fake Edge web view runtime (fake_runtime/): puts it
// where a host looks for a runtime, and reads and drives what it records.
// Shares no code with the host. Every wait dispatches this thread's
// messages, so an environment living on this thread keeps running.

#include <windows.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace murra::test::fake_runtime {

using Record = nlohmann::json;
using Match = std::function<bool(const Record&)>;

// Update client ids under ...\EdgeUpdate\Clients and ...\ClientState: the
// web view runtime's, and the Edge Beta channel's a loader may try after it.
inline constexpr wchar_t k_runtime_client_id[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t k_beta_client_id[] = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";

enum class RegistryLocation {
    machine_32bit_view,  // HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate
    machine_64bit_view,  // HKLM\SOFTWARE\Microsoft\EdgeUpdate
    user,                // HKCU\Software\Microsoft\EdgeUpdate
};

// The built fake: fake_runtime\EmbeddedBrowserWebView.dll beside this executable.
std::wstring built_dll();

// A new empty folder under %TEMP%, named after `name`, that nothing else uses.
std::wstring fresh_folder(const std::wstring& name);

// The fake installed the way the runtime's installer leaves it: the DLL at
// <root>\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll beside an empty
// <root>\<version>\msedgewebview2.exe, "pv" = version under ...\Clients\{id}
// and "EBWebView" = <root>\<version> under ...\ClientState\{id}.
// Removed again when destroyed: the values, the keys it created, the folder.
class InstalledRuntime {
  public:
    static std::expected<InstalledRuntime, std::string> install(
        const std::wstring& root, const std::wstring& version, RegistryLocation location,
        const std::wstring& client_id = k_runtime_client_id, const std::wstring& dll = built_dll());
    InstalledRuntime(InstalledRuntime&& other) noexcept;
    InstalledRuntime& operator=(InstalledRuntime&& other) noexcept;
    ~InstalledRuntime();

    // <root>\<version>
    const std::wstring& version_folder() const;
    std::wstring dll() const;
    // Undoes the installation now; false if anything stayed (a DLL that is
    // still loaded cannot be deleted).
    bool remove();

  private:
    struct Parts;
    explicit InstalledRuntime(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

// The fake as <folder>\WebView2Loader.dll, removed again when destroyed.
class PlacedLoader {
  public:
    static std::expected<PlacedLoader, std::string> place(const std::wstring& folder,
                                                          const std::wstring& dll = built_dll());
    PlacedLoader(PlacedLoader&& other) noexcept;
    PlacedLoader& operator=(PlacedLoader&& other) noexcept;
    ~PlacedLoader();

    const std::wstring& path() const { return m_path; }

  private:
    PlacedLoader() = default;
    std::wstring m_path;
};

// One test's log of the fake: a fresh file path, and what the fake wrote to it.
class RuntimeLog {
  public:
    RuntimeLog();
    ~RuntimeLog();  // deletes the file
    RuntimeLog(const RuntimeLog&) = delete;
    RuntimeLog& operator=(const RuntimeLog&) = delete;

    const std::wstring& path() const { return m_path; }
    // Sets MURRA_FAKE_RUNTIME_LOG in this process, for a fake loaded here.
    void use_in_this_process() const;
    // "MURRA_FAKE_RUNTIME_LOG=<path>", for a child process's environment block.
    std::wstring environment_entry() const;

    // Every complete line so far; a partly written last line is left for later.
    std::vector<Record> records() const;
    std::vector<Record> matching(const Match& match) const;
    // Dispatches this thread's messages until a matching record appears.
    std::optional<Record> wait_for(
        const Match& match, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Sends one command to the fake's environment window for this log,
    // waiting for that window to exist first; true if the fake ran it.
    bool send(const nlohmann::json& command,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  private:
    std::wstring m_path;
};

// Matches records by kind and name, and by view when `view` is not negative.
Match call(const std::string& name, int view = -1);
Match event(const std::string& name, int view = -1);
Match completed(const std::string& name, int view = -1);
// The fake DirectComposition's records (fake_dcomp/dcomp.cpp) by name.
Match dcomp(const std::string& name);

// Loads the fake DirectComposition (fake_dcomp\dcomp.dll beside this
// executable) into this process, where a host asking for dcomp.dll then
// gets it; kept until the process ends. Null if it cannot be loaded.
HMODULE load_fake_dcomp();
// Every record the fake DirectComposition of this process made, in order;
// empty when it is not loaded.
std::vector<Record> fake_dcomp_records();

// Dispatches this thread's messages until `done` holds or `timeout` passes.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace murra::test::fake_runtime
