#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "../../error.h"
#include "../../single_instance.h"
#include "win32_handles.h"

namespace murra::win32 {

// What a later start puts in COPYDATASTRUCT::dwData: its payload is one
// hand-over message of the core's wire format.
inline constexpr ULONG_PTR k_handover_copydata = 0x4d444931;  // "MDI1"
// The class of the running instance's message-only window; its title is the
// application identifier, so that each identifier has its own.
inline constexpr wchar_t k_instance_window_class[] = L"MurraDanmakuInstance";

// The running instance's side of the single-instance rule: the named mutex
// and the message-only window that later starts find. A valid hand-over
// reaches the callback from the message loop, after the sender was answered;
// anything malformed is refused and forgotten. Main thread only.
class InstanceServer {
  public:
    using Callback = std::function<void(const Handover&)>;

    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    HWND window() const { return m_window.get(); }

  private:
    friend Result<std::unique_ptr<InstanceServer>> claim_single_instance(const std::string&,
                                                                         Callback);
    InstanceServer(unique_kernel_handle mutex, Callback callback)
        : m_mutex(std::move(mutex)), m_callback(std::move(callback)) {}

    static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM) noexcept;
    bool accept(const COPYDATASTRUCT* data);
    void run_pending();

    unique_kernel_handle m_mutex;
    Callback m_callback;
    unique_window m_window;
    std::deque<Handover> m_pending;
};

// The single-instance check for `identifier`, made while the shell is built.
// Gives the server when this process is now the running instance, also when
// the previous one died holding the mutex. Otherwise this start's arguments
// and folder are handed to the running one and the process ends with code 0,
// also when that one does not answer in time (then it says so on standard
// error). Fails only when the mutex or the window cannot be made at all.
Result<std::unique_ptr<InstanceServer>> claim_single_instance(const std::string& identifier,
                                                              InstanceServer::Callback callback);

}  // namespace murra::win32
