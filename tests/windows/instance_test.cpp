// The single-instance rule with real processes: instance_helper.exe plays
// the later starts, and sometimes the running instance.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "desktop.h"
#include "utf16.h"
#include "win32_handles.h"
#include "win32_instance.h"

namespace murra {
namespace {

using win32::unique_kernel_handle;

// An identifier no other test run uses.
std::string fresh_identifier() {
    static std::atomic<int> counter = 0;
    return "test.murra.instance." + std::to_string(GetCurrentProcessId()) + "." +
           std::to_string(counter++);
}

// One run of the helper, its standard output collected through a pipe.
class Helper {
  public:
    Helper(const std::vector<std::wstring>& arguments, const std::wstring& folder = L"") {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE read = nullptr, write = nullptr;
        CreatePipe(&read, &write, &inherit, 1 << 16);
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
        m_output = unique_kernel_handle(read);
        unique_kernel_handle child_output(write);

        std::wstring command = L"\"" + test::executable_folder() + L"instance_helper.exe\"";
        for (const std::wstring& argument : arguments)
            command += L" \"" + argument + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = write;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION process{};
        m_started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   folder.empty() ? nullptr : folder.c_str(), &startup, &process);
        if (m_started) {
            m_process = unique_kernel_handle(process.hProcess);
            CloseHandle(process.hThread);
        }
    }

    // Its exit code once it has ended, dispatching this thread's messages
    // meanwhile: a later start waits for the running instance's answer.
    DWORD wait() {
        HANDLE process = m_process.get();
        test::pump_until([process] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; },
                         std::chrono::seconds(30));
        DWORD code = 999;
        GetExitCodeProcess(process, &code);
        return code;
    }

    // Everything it wrote; call after wait().
    std::string output() {
        std::string text;
        char buffer[4096];
        DWORD available = 0, got = 0;
        while (PeekNamedPipe(m_output.get(), nullptr, 0, nullptr, &available, nullptr) &&
               available > 0 && ReadFile(m_output.get(), buffer, sizeof(buffer), &got, nullptr)) {
            text.append(buffer, got);
        }
        return text;
    }

    bool started() const { return m_started; }

  private:
    bool m_started = false;
    unique_kernel_handle m_process;
    unique_kernel_handle m_output;
};

std::size_t count(const std::string& text, const std::string& line) {
    std::size_t found = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++found;
    return found;
}

TEST(SingleInstance, LaterStartsHandTheirArgumentsAndFolderOver) {
    const std::string identifier = fresh_identifier();
    std::vector<Handover> handovers;
    auto server = win32::claim_single_instance(
        identifier, [&handovers](const Handover& handover) { handovers.push_back(handover); });
    ASSERT_TRUE(server) << server.error().message;

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder =
        std::wstring(temp) + L"murra 弹幕 " + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring id = win32::utf16_from_utf8(identifier);

    for (std::size_t start = 1; start <= 2; ++start) {
        Helper later({id, L"-", L"0", L"--flag", L"弹幕 x"}, folder);
        ASSERT_TRUE(later.started());
        EXPECT_EQ(later.wait(), 0u) << later.output();
        ASSERT_TRUE(test::pump_until([&] { return handovers.size() == start; }));
    }
    for (const Handover& handover : handovers) {
        ASSERT_EQ(handover.arguments.size(), 6u);
        EXPECT_TRUE(handover.arguments[0].ends_with("instance_helper.exe"))
            << handover.arguments[0];
        EXPECT_EQ(std::vector(handover.arguments.begin() + 1, handover.arguments.end()),
                  (std::vector<std::string>{identifier, "-", "0", "--flag", "弹幕 x"}));
        EXPECT_EQ(win32::utf16_from_utf8(handover.working_directory), folder);
    }
    RemoveDirectoryW(folder.c_str());
}

TEST(SingleInstance, SimultaneousStartsHaveOneOwner) {
    constexpr int k_starts = 4;
    const std::wstring id = win32::utf16_from_utf8(fresh_identifier());
    const std::wstring gate_name = L"Local\\" + id + L".gate";
    unique_kernel_handle gate(CreateEventW(nullptr, TRUE, FALSE, gate_name.c_str()));
    ASSERT_TRUE(gate);

    std::vector<std::unique_ptr<Helper>> starts;
    for (int i = 0; i < k_starts; ++i) {
        starts.push_back(std::make_unique<Helper>(
            std::vector<std::wstring>{id, gate_name, std::to_wstring(k_starts - 1)}));
        ASSERT_TRUE(starts.back()->started());
    }
    SetEvent(gate.get());

    int owners = 0, handed_over = 0;
    for (auto& start : starts) {
        const DWORD code = start->wait();
        const std::string output = start->output();
        if (code == 3) {
            ++owners;
            EXPECT_EQ(count(output, "handover"), static_cast<std::size_t>(k_starts - 1)) << output;
        } else {
            EXPECT_EQ(code, 0u) << output;
            ++handed_over;
        }
    }
    EXPECT_EQ(owners, 1);
    EXPECT_EQ(handed_over, k_starts - 1);
}

TEST(SingleInstance, AnInstanceThatEndedWithoutLettingGoLeavesItsPlace) {
    // The helper ends while it owns the mutex, as a crash would leave it.
    const std::wstring id = win32::utf16_from_utf8(fresh_identifier());
    for (int run = 0; run < 2; ++run) {
        Helper start({id});
        EXPECT_EQ(start.wait(), 3u) << "run " << run;
        EXPECT_EQ(count(start.output(), "owner"), 1u) << "run " << run;
    }
}

TEST(SingleInstance, MalformedHandOversAreRefused) {
    std::vector<Handover> handovers;
    auto server = win32::claim_single_instance(
        fresh_identifier(),
        [&handovers](const Handover& handover) { handovers.push_back(handover); });
    ASSERT_TRUE(server);
    HWND window = (*server)->window();

    const std::string valid = *encode_handover({{"murra-danmaku.exe"}, "C:\\"});
    auto send = [window](ULONG_PTR kind, const void* bytes, std::size_t size) {
        COPYDATASTRUCT data{kind, static_cast<DWORD>(size), const_cast<void*>(bytes)};
        return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    };
    const std::string oversized(k_handover_max_size + 1, 'M');
    struct Case {
        const char* what;
        ULONG_PTR kind;
        std::string bytes;
    };
    for (const Case& c : {
             Case{"another kind", win32::k_handover_copydata + 1, valid},
             Case{"nothing", win32::k_handover_copydata, ""},
             Case{"cut short", win32::k_handover_copydata, valid.substr(0, valid.size() - 1)},
             Case{"a byte too many", win32::k_handover_copydata, valid + "x"},
             Case{"not a hand-over", win32::k_handover_copydata, "GET / HTTP/1.1\r\n\r\n"},
             Case{"oversized", win32::k_handover_copydata, oversized},
         }) {
        EXPECT_EQ(send(c.kind, c.bytes.data(), c.bytes.size()), FALSE) << c.what;
    }
    EXPECT_EQ(send(win32::k_handover_copydata, nullptr, 16), FALSE) << "no data";
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, 0), FALSE) << "no structure";
    test::pump_pending();
    EXPECT_TRUE(handovers.empty());

    EXPECT_EQ(send(win32::k_handover_copydata, valid.data(), valid.size()), TRUE);
    EXPECT_TRUE(handovers.empty()) << "run before the sender was answered";
    ASSERT_TRUE(test::pump_until([&] { return !handovers.empty(); }));
    EXPECT_EQ(handovers, (std::vector<Handover>{{{"murra-danmaku.exe"}, "C:\\"}}));
}

}  // namespace
}  // namespace murra
