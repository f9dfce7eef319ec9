#include "win32_monitors.h"

#include <algorithm>
#include <map>
#include <string>

#include "utf16.h"

namespace murra::win32 {
namespace {

// This thread reads per-monitor physical pixels while it lives, where Windows
// can (10 1607 and later). The program declares no DPI awareness, so
// otherwise every rectangle is scaled to 96 dpi and a 4K monitor at 150 %
// would be listed as 2560 × 1440.
class PhysicalPixels {
  public:
    PhysicalPixels() {
        if (Setter set = setter()) {
            m_previous = set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
            if (m_previous == nullptr) m_previous = set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
        }
    }
    ~PhysicalPixels() {
        if (m_previous != nullptr) setter()(m_previous);
    }
    PhysicalPixels(const PhysicalPixels&) = delete;
    PhysicalPixels& operator=(const PhysicalPixels&) = delete;

  private:
    using Setter = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    // Looked up rather than imported, so that the program still starts on
    // the Windows 10 releases before it.
    static Setter setter() {
        static const Setter function = reinterpret_cast<Setter>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
        return function;
    }
    DPI_AWARENESS_CONTEXT m_previous = nullptr;
};

struct MonitorInfo {
    HMONITOR handle;
    MONITORINFOEXW info;
};

std::vector<MonitorInfo> monitor_infos() {
    std::vector<MonitorInfo> infos;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, RECT*, LPARAM data) -> BOOL {
            MonitorInfo found{monitor, {}};
            found.info.cbSize = sizeof(found.info);
            if (GetMonitorInfoW(monitor, &found.info)) {
                reinterpret_cast<std::vector<MonitorInfo>*>(data)->push_back(found);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&infos));
    return infos;
}

// The models the monitors report about themselves, by the device name of
// the display each one shows.
std::map<std::wstring, std::wstring> monitor_models() {
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    LONG result = ERROR_INSUFFICIENT_BUFFER;
    // A monitor plugged in between the two calls makes the buffers too small.
    while (result == ERROR_INSUFFICIENT_BUFFER) {
        UINT32 path_count = 0;
        UINT32 mode_count = 0;
        if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) !=
            ERROR_SUCCESS) {
            return {};
        }
        paths.resize(path_count);
        modes.resize(mode_count);
        result = QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count,
                                    modes.data(), nullptr);
        paths.resize(path_count);
    }
    std::map<std::wstring, std::wstring> models;
    if (result != ERROR_SUCCESS) return models;
    for (const DISPLAYCONFIG_PATH_INFO& path : paths) {
        DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
        source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
        source.header.size = sizeof(source);
        source.header.adapterId = path.sourceInfo.adapterId;
        source.header.id = path.sourceInfo.id;
        DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
        target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
        target.header.size = sizeof(target);
        target.header.adapterId = path.targetInfo.adapterId;
        target.header.id = path.targetInfo.id;
        if (DisplayConfigGetDeviceInfo(&source.header) == ERROR_SUCCESS &&
            DisplayConfigGetDeviceInfo(&target.header) == ERROR_SUCCESS &&
            target.monitorFriendlyDeviceName[0] != L'\0') {
            // A display cloned onto several monitors keeps the first one's.
            models.emplace(source.viewGdiDeviceName, target.monitorFriendlyDeviceName);
        }
    }
    return models;
}

// The model where the monitor reports one; else what its driver calls it;
// else the device name.
std::wstring monitor_name(const std::map<std::wstring, std::wstring>& models,
                          const std::wstring& device) {
    if (auto it = models.find(device); it != models.end()) return it->second;
    DISPLAY_DEVICEW attached{};
    attached.cb = sizeof(attached);
    if (EnumDisplayDevicesW(device.c_str(), 0, &attached, 0) && attached.DeviceString[0] != L'\0') {
        return attached.DeviceString;
    }
    return device;
}

}  // namespace

std::vector<platform::Monitor> list_monitors() {
    const PhysicalPixels physical;
    const std::map<std::wstring, std::wstring> models = monitor_models();
    std::vector<platform::Monitor> monitors;
    for (const auto& [handle, info] : monitor_infos()) {
        const RECT& bounds = info.rcMonitor;
        monitors.push_back({
            .id = utf8_from_utf16(info.szDevice),
            .name = utf8_from_utf16(monitor_name(models, info.szDevice)),
            .x = bounds.left,
            .y = bounds.top,
            .width = bounds.right - bounds.left,
            .height = bounds.bottom - bounds.top,
            .primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0,
        });
    }
    std::ranges::stable_partition(monitors, &platform::Monitor::primary);
    return monitors;
}

std::optional<MonitorPlace> find_monitor(std::string_view id) {
    const std::wstring device = utf16_from_utf8(id);
    for (const auto& [handle, info] : monitor_infos()) {
        if (device == info.szDevice) return MonitorPlace{handle, info.rcWork};
    }
    return std::nullopt;
}

}  // namespace murra::win32
