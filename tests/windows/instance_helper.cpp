// A start of "the program" for the instance tests, made of the backend's
// single-instance check alone.
//
//   instance_helper IDENTIFIER [GATE_EVENT|-] [EXPECTED] [ARGUMENTS...]
//
// Waits for the named event GATE_EVENT if given, then claims the instance.
// A later start is handed over and ends with 0 inside the claim. The owner
// prints "owner", then "handover" for each later start, until it has seen
// EXPECTED of them (default none) or 20 seconds passed; it ends with 3.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "utf16.h"
#include "win32_instance.h"

int wmain(int argc, wchar_t** argv) {
    using namespace murra;
    if (argc < 2) return 2;
    const std::string identifier = win32::utf8_from_utf16(argv[1]);
    if (argc > 2 && std::wstring(argv[2]) != L"-") {
        HANDLE gate = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
        if (gate == nullptr || WaitForSingleObject(gate, 10000) != WAIT_OBJECT_0) return 2;
        CloseHandle(gate);
    }
    const int expected = argc > 3 ? std::wcstol(argv[3], nullptr, 10) : 0;

    int received = 0;
    auto server = win32::claim_single_instance(identifier, [&received](const Handover&) {
        ++received;
        std::puts("handover");
        std::fflush(stdout);
    });
    if (!server) {
        std::printf("error %s\n", server.error().message.c_str());
        return 2;
    }
    std::puts("owner");
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (received < expected && std::chrono::steady_clock::now() < deadline) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    return 3;
}
