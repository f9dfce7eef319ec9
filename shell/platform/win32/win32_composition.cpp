#include "win32_composition.h"

#include <dcomp.h>

#include <cstdio>

#include "com.h"

namespace murra::win32 {
namespace {

using CreateDeviceFn = HRESULT(WINAPI*)(IUnknown* rendering_device, REFIID iid, void** device);

std::string hresult_text(const char* what, HRESULT result) {
    char text[160];
    std::snprintf(text, sizeof(text), "%s (error 0x%08lX)", what,
                  static_cast<unsigned long>(result));
    return text;
}

// The process's device, or why there is none; asked for once.
Result<com_ptr<IDCompositionDesktopDevice>> make_device() {
    // From the system folder only: a dcomp.dll beside the program or in
    // the working folder is never ours to load.
    HMODULE module = LoadLibraryExW(L"dcomp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return fail("DirectComposition is not installed (dcomp.dll: error " +
                    std::to_string(GetLastError()) + ")");
    }
    auto create = reinterpret_cast<CreateDeviceFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DCompositionCreateDevice2")));
    if (create == nullptr) return fail("DirectComposition has no DCompositionCreateDevice2");
    com_ptr<IDCompositionDesktopDevice> device;
    const HRESULT made = create(nullptr, __uuidof(IDCompositionDesktopDevice),
                                reinterpret_cast<void**>(device.put()));
    if (FAILED(made) || !device) {
        return fail(
            hresult_text("DirectComposition made no device", FAILED(made) ? made : E_POINTER));
    }
    // dcomp.dll stays loaded: the device lives as long as the process.
    return device;
}

const Result<com_ptr<IDCompositionDesktopDevice>>& device() {
    static const Result<com_ptr<IDCompositionDesktopDevice>> made = make_device();
    return made;
}

}  // namespace

Result<> Composition::device_ready() {
    if (const auto& made = device(); !made) return std::unexpected(made.error());
    return {};
}

struct Composition::Parts {
    com_ptr<IDCompositionDesktopDevice> device;
    com_ptr<IDCompositionTarget> target;
    com_ptr<IDCompositionVisual2> root;
};

Result<std::unique_ptr<Composition>> Composition::create(HWND window) {
    const auto& made = device();
    if (!made) return std::unexpected(made.error());
    auto parts = std::make_unique<Parts>();
    parts->device = *made;
    // Topmost: the visual is all the window shows.
    HRESULT result = parts->device->CreateTargetForHwnd(window, TRUE, parts->target.put());
    if (FAILED(result) || !parts->target) {
        return fail(hresult_text("DirectComposition gave the window no target", result));
    }
    result = parts->device->CreateVisual(parts->root.put());
    if (FAILED(result) || !parts->root) {
        return fail(hresult_text("DirectComposition made no visual", result));
    }
    result = parts->target->SetRoot(parts->root.get());
    if (FAILED(result))
        return fail(hresult_text("DirectComposition refused the root visual", result));
    std::unique_ptr<Composition> composition(new Composition(std::move(parts)));
    if (auto committed = composition->commit(); !committed) {
        return std::unexpected(committed.error());
    }
    return composition;
}

Composition::Composition(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

Composition::~Composition() {
    // The window's content goes with it; what is left of the tree is
    // handed over now rather than at the next commit of another window.
    if (m_parts->target) {
        m_parts->target->SetRoot(nullptr);
        m_parts->device->Commit();
    }
}

IUnknown* Composition::root_visual() const {
    return m_parts->root.get();
}

Result<> Composition::commit() {
    const HRESULT result = m_parts->device->Commit();
    if (FAILED(result)) return fail(hresult_text("DirectComposition did not commit", result));
    return {};
}

}  // namespace murra::win32
