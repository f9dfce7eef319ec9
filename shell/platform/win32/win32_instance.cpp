#include "win32_instance.h"

#include <shellapi.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "../../log.h"
#include "../../process_exit.h"
#include "utf16.h"

namespace murra::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// How long a later start looks for the running instance's window and waits
// for its answer: long enough for one that is still starting, short enough
// that a hung one is not noticed as a hang.
constexpr auto k_find_deadline = std::chrono::seconds(2);
constexpr auto k_retry_pause = std::chrono::milliseconds(20);
constexpr UINT k_answer_timeout_ms = 2000;
constexpr UINT k_run_pending = WM_APP + 1;

std::wstring mutex_name(const std::string& identifier) {
    // Per session: another user's instance on the same machine is not ours.
    return L"Local\\" + utf16_from_utf8(identifier) + L".instance";
}

Handover this_start() {
    Handover handover;
    int count = 0;
    if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            handover.arguments.push_back(utf8_from_utf16(arguments[i]));
        LocalFree(arguments);
    }
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(size, L'\0');
    const DWORD written = GetCurrentDirectoryW(size, folder.data());
    folder.resize(written < size ? written : 0);
    handover.working_directory = utf8_from_utf16(folder);
    return handover;
}

HWND find_running_instance(const std::wstring& identifier) {
    const auto deadline = Clock::now() + k_find_deadline;
    for (;;) {
        // The mutex comes first and the window a moment later: a start that
        // sees the one may have to wait for the other.
        HWND found =
            FindWindowExW(HWND_MESSAGE, nullptr, k_instance_window_class, identifier.c_str());
        if (found != nullptr || Clock::now() >= deadline) return found;
        std::this_thread::sleep_for(k_retry_pause);
    }
}

[[noreturn]] void hand_over(const std::string& identifier) {
    Handover handover = this_start();
    auto message = encode_handover(handover);
    if (!message) {
        // The running instance reads nothing of it: being shown matters,
        // the arguments do not.
        handover.arguments.resize(handover.arguments.empty() ? 0 : 1);
        message = encode_handover(handover);
    }
    HWND running = find_running_instance(utf16_from_utf8(identifier));
    DWORD_PTR answer = FALSE;
    if (running != nullptr && message) {
        DWORD process = 0;
        GetWindowThreadProcessId(running, &process);
        // This start was the user's doing, so it may bring a window forward;
        // the running instance needs that right to show its control window.
        AllowSetForegroundWindow(process);
        COPYDATASTRUCT data{
            .dwData = k_handover_copydata,
            .cbData = static_cast<DWORD>(message->size()),
            .lpData = message->data(),
        };
        SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                            SMTO_ABORTIFHUNG | SMTO_BLOCK, k_answer_timeout_ms, &answer);
    }
    if (answer != TRUE) {
        log_printf("another instance of %s is running but did not answer", identifier.c_str());
    }
    exit_now(0);
}

}  // namespace

Result<std::unique_ptr<InstanceServer>> claim_single_instance(const std::string& identifier,
                                                              InstanceServer::Callback callback) {
    unique_kernel_handle mutex(CreateMutexW(nullptr, FALSE, mutex_name(identifier).c_str()));
    if (!mutex) {
        return fail("cannot create the instance mutex (error " + std::to_string(GetLastError()) +
                    ")");
    }
    // Abandoned: the previous instance died without letting go. It answers
    // nobody any more, so this start takes its place.
    const DWORD waited = WaitForSingleObject(mutex.get(), 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) hand_over(identifier);

    static const ATOM window_class = [] {
        WNDCLASSEXW description{};
        description.cbSize = sizeof(description);
        description.lpfnWndProc = InstanceServer::window_proc;
        description.hInstance = GetModuleHandleW(nullptr);
        description.lpszClassName = k_instance_window_class;
        return RegisterClassExW(&description);
    }();
    if (window_class == 0) return fail("cannot register the instance window class");
    std::unique_ptr<InstanceServer> server(
        new InstanceServer(std::move(mutex), std::move(callback)));
    HWND window =
        CreateWindowExW(0, k_instance_window_class, utf16_from_utf8(identifier).c_str(), 0, 0, 0, 0,
                        0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return fail("cannot create the instance window");
    server->m_window = unique_window(window);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(server.get()));
    return server;
}

InstanceServer::~InstanceServer() {
    if (m_window) SetWindowLongPtrW(m_window.get(), GWLP_USERDATA, 0);
    // The window goes before the mutex: once the mutex is free, nobody may
    // find a window of this instance any more.
    m_window = unique_window();
    if (m_mutex) ReleaseMutex(m_mutex.get());
}

LRESULT CALLBACK InstanceServer::window_proc(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) noexcept {
    auto* self = reinterpret_cast<InstanceServer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        if (message == WM_COPYDATA) {
            return self->accept(reinterpret_cast<const COPYDATASTRUCT*>(lparam)) ? TRUE : FALSE;
        }
        if (message == k_run_pending) {
            self->run_pending();
            return 0;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool InstanceServer::accept(const COPYDATASTRUCT* data) {
    // Any program of the session can send here: only a complete hand-over
    // of the expected kind and size is taken.
    if (data == nullptr || data->dwData != k_handover_copydata) return false;
    if (data->cbData > k_handover_max_size || (data->cbData > 0 && data->lpData == nullptr)) {
        return false;
    }
    const std::string_view bytes(static_cast<const char*>(data->lpData), data->cbData);
    HandoverDecoding decoded = decode_handover(bytes);
    if (decoded.status != HandoverDecoding::Status::complete) return false;
    m_pending.push_back(std::move(decoded.handover));
    // Run after the answer: the sender waits for it, and showing the control
    // window may take a while.
    PostMessageW(m_window.get(), k_run_pending, 0, 0);
    return true;
}

void InstanceServer::run_pending() {
    while (!m_pending.empty()) {
        Handover handover = std::move(m_pending.front());
        m_pending.pop_front();
        if (m_callback) m_callback(handover);
    }
}

}  // namespace murra::win32
