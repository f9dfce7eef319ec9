// A fake of DirectComposition (dcomp.dll), so that the overlay's visual
// hosting can be tested under Wine, whose own dcomp.dll makes no device. A
// test loads it by its path before the host asks for "dcomp.dll": a module
// of that name already loaded is the one the host gets. It draws nothing:
// it keeps the trees the host builds and records what the host does.
//
// Records, one JSON object a line, appended to the file named by
// MURRA_FAKE_DCOMP_LOG (the web view fake's log may be the same file, so
// that both make one timeline). Each has "dcomp" (the function or method)
// and "hr":
//  DCompositionCreateDevice2  renderingDevice (pointer as a number), iid
//  CreateTargetForHwnd  hwnd, topmost, target (an id)
//  CreateVisual  visual (the pointer as a number: the one the host hands on)
//  SetRoot  target, visual (0 for none)
//  AddVisual  visual, child; RemoveVisual  visual, child
//  Commit  targets: [{target, hwnd, root, tree}], tree being each visual as
//      {visual, children: [...]}, every target alive at the commit
//  (anything else the host calls)  E_NOTIMPL
// MURRA_FAKE_DCOMP_FAIL=<HRESULT> makes DCompositionCreateDevice2 fail.
// MurraFakeDcompRecords gives every record of the process.

#include <windows.h>

#include <dcomp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "recorder.h"
#include "text.h"

// mingw-w64's dcomp.h gives these two their IIDs in the interface
// declarations only, not to __uuidof.
__CRT_UUID_DECL(IDCompositionVisual, 0x4d93059d, 0x097b, 0x4651, 0x9a, 0x60, 0xf0, 0xf2, 0x51, 0x16,
                0xe2, 0xf3);
__CRT_UUID_DECL(IDCompositionTarget, 0xeacdd04c, 0x117e, 0x4e17, 0x88, 0xf4, 0xd1, 0xb1, 0x2b, 0x0e,
                0x3d, 0x89);

namespace murra::fake_dcomp {
namespace {

using fake_runtime::hex;
using fake_runtime::Recorder;

// The process keeps its device from test to test; each test names its log.
Recorder& recorder() {
    static std::unique_ptr<Recorder> current;
    const std::wstring path =
        fake_runtime::environment_variable(L"MURRA_FAKE_DCOMP_LOG").value_or(L"");
    if (!current || current->path() != path) current = std::make_unique<Recorder>(path);
    return *current;
}

HRESULT record(nlohmann::json entry, HRESULT result) {
    entry["hr"] = hex(result);
    recorder().write(entry);
    return result;
}

std::uintptr_t number(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

// COM reference counting over one interface chain; starts at one reference.
template <class Interface>
class Counted : public Interface {
  public:
    virtual ~Counted() = default;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = answers(iid) ? static_cast<Interface*>(this) : nullptr;
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

  protected:
    virtual bool answers(REFIID iid) const = 0;

  private:
    ULONG m_references = 1;
};

#define MURRA_NOT_IMPLEMENTED(name) record({{"dcomp", name}}, E_NOTIMPL)

class Visual final : public Counted<IDCompositionVisual2> {
  public:
    nlohmann::json tree() const {
        nlohmann::json children = nlohmann::json::array();
        for (const Visual* child : m_children)
            children.push_back(child->tree());
        return {{"visual", number(static_cast<const IDCompositionVisual2*>(this))},
                {"children", children}};
    }
    ~Visual() override {
        for (Visual* child : m_children)
            child->Release();
    }

    HRESULT STDMETHODCALLTYPE AddVisual(IDCompositionVisual* visual, BOOL,
                                        IDCompositionVisual*) override {
        auto* child = static_cast<Visual*>(static_cast<IDCompositionVisual2*>(visual));
        if (visual == nullptr) return record({{"dcomp", "AddVisual"}}, E_INVALIDARG);
        child->AddRef();
        m_children.push_back(child);
        return record({{"dcomp", "AddVisual"}, {"visual", number(this)}, {"child", number(visual)}},
                      S_OK);
    }
    HRESULT STDMETHODCALLTYPE RemoveVisual(IDCompositionVisual* visual) override {
        const auto found = std::ranges::find(m_children, visual);
        if (found == m_children.end()) {
            return record({{"dcomp", "RemoveVisual"}, {"child", number(visual)}}, E_INVALIDARG);
        }
        (*found)->Release();
        m_children.erase(found);
        return record(
            {{"dcomp", "RemoveVisual"}, {"visual", number(this)}, {"child", number(visual)}}, S_OK);
    }
    HRESULT STDMETHODCALLTYPE RemoveAllVisuals() override {
        for (Visual* child : std::exchange(m_children, {}))
            child->Release();
        return record({{"dcomp", "RemoveAllVisuals"}, {"visual", number(this)}}, S_OK);
    }

    HRESULT STDMETHODCALLTYPE SetOffsetX(IDCompositionAnimation*) override {
        return MURRA_NOT_IMPLEMENTED("SetOffsetX");
    }
    HRESULT STDMETHODCALLTYPE SetOffsetX(float) override {
        return MURRA_NOT_IMPLEMENTED("SetOffsetX");
    }
    HRESULT STDMETHODCALLTYPE SetOffsetY(IDCompositionAnimation*) override {
        return MURRA_NOT_IMPLEMENTED("SetOffsetY");
    }
    HRESULT STDMETHODCALLTYPE SetOffsetY(float) override {
        return MURRA_NOT_IMPLEMENTED("SetOffsetY");
    }
    HRESULT STDMETHODCALLTYPE SetTransform(IDCompositionTransform*) override {
        return MURRA_NOT_IMPLEMENTED("SetTransform");
    }
    HRESULT STDMETHODCALLTYPE SetTransform(const D2D_MATRIX_3X2_F&) override {
        return MURRA_NOT_IMPLEMENTED("SetTransform");
    }
    HRESULT STDMETHODCALLTYPE SetTransformParent(IDCompositionVisual*) override {
        return MURRA_NOT_IMPLEMENTED("SetTransformParent");
    }
    HRESULT STDMETHODCALLTYPE SetEffect(IDCompositionEffect*) override {
        return MURRA_NOT_IMPLEMENTED("SetEffect");
    }
    HRESULT STDMETHODCALLTYPE
    SetBitmapInterpolationMode(DCOMPOSITION_BITMAP_INTERPOLATION_MODE) override {
        return MURRA_NOT_IMPLEMENTED("SetBitmapInterpolationMode");
    }
    HRESULT STDMETHODCALLTYPE SetBorderMode(DCOMPOSITION_BORDER_MODE) override {
        return MURRA_NOT_IMPLEMENTED("SetBorderMode");
    }
    HRESULT STDMETHODCALLTYPE SetClip(IDCompositionClip*) override {
        return MURRA_NOT_IMPLEMENTED("SetClip");
    }
    HRESULT STDMETHODCALLTYPE SetClip(const D2D_RECT_F&) override {
        return MURRA_NOT_IMPLEMENTED("SetClip");
    }
    HRESULT STDMETHODCALLTYPE SetContent(IUnknown*) override {
        return MURRA_NOT_IMPLEMENTED("SetContent");
    }
    HRESULT STDMETHODCALLTYPE SetCompositeMode(DCOMPOSITION_COMPOSITE_MODE) override {
        return MURRA_NOT_IMPLEMENTED("SetCompositeMode");
    }
    HRESULT STDMETHODCALLTYPE SetOpacityMode(DCOMPOSITION_OPACITY_MODE) override {
        return MURRA_NOT_IMPLEMENTED("SetOpacityMode");
    }
    HRESULT STDMETHODCALLTYPE SetBackFaceVisibility(DCOMPOSITION_BACKFACE_VISIBILITY) override {
        return MURRA_NOT_IMPLEMENTED("SetBackFaceVisibility");
    }

  protected:
    bool answers(REFIID iid) const override {
        return iid == IID_IUnknown || iid == __uuidof(IDCompositionVisual) ||
               iid == __uuidof(IDCompositionVisual2);
    }

  private:
    std::vector<Visual*> m_children;
};

class Target;
std::vector<Target*>& targets() {
    static std::vector<Target*> alive;
    return alive;
}

class Target final : public Counted<IDCompositionTarget> {
  public:
    explicit Target(HWND window) : m_window(window) { targets().push_back(this); }
    ~Target() override {
        std::erase(targets(), this);
        if (m_root != nullptr) m_root->Release();
    }

    HRESULT STDMETHODCALLTYPE SetRoot(IDCompositionVisual* visual) override {
        if (visual != nullptr) visual->AddRef();
        if (m_root != nullptr) m_root->Release();
        m_root = visual != nullptr
                     ? static_cast<Visual*>(static_cast<IDCompositionVisual2*>(visual))
                     : nullptr;
        return record({{"dcomp", "SetRoot"}, {"target", number(this)}, {"visual", number(visual)}},
                      S_OK);
    }

    nlohmann::json state() const {
        return {{"target", number(this)},
                {"hwnd", number(m_window)},
                {"root", number(static_cast<const IDCompositionVisual2*>(m_root))},
                {"tree", m_root != nullptr ? m_root->tree() : nlohmann::json()}};
    }

  protected:
    bool answers(REFIID iid) const override {
        return iid == IID_IUnknown || iid == __uuidof(IDCompositionTarget);
    }

  private:
    HWND m_window;
    Visual* m_root = nullptr;
};

class Device final : public Counted<IDCompositionDesktopDevice> {
  public:
    HRESULT STDMETHODCALLTYPE Commit() override {
        nlohmann::json states = nlohmann::json::array();
        for (const Target* target : targets())
            states.push_back(target->state());
        return record({{"dcomp", "Commit"}, {"targets", states}}, S_OK);
    }
    HRESULT STDMETHODCALLTYPE CreateTargetForHwnd(HWND window, BOOL topmost,
                                                  IDCompositionTarget** target) override {
        nlohmann::json entry{{"dcomp", "CreateTargetForHwnd"},
                             {"hwnd", number(window)},
                             {"topmost", topmost != FALSE}};
        if (target == nullptr) return record(entry, E_POINTER);
        if (!IsWindow(window)) return record(entry, E_INVALIDARG);
        // One target per window and place (topmost or not), as DirectComposition allows.
        *target = new Target(window);
        entry["target"] = number(*target);
        return record(entry, S_OK);
    }
    HRESULT STDMETHODCALLTYPE CreateVisual(IDCompositionVisual2** visual) override {
        if (visual == nullptr) return record({{"dcomp", "CreateVisual"}}, E_POINTER);
        *visual = new Visual();
        return record({{"dcomp", "CreateVisual"}, {"visual", number(*visual)}}, S_OK);
    }

    HRESULT STDMETHODCALLTYPE WaitForCommitCompletion() override {
        return MURRA_NOT_IMPLEMENTED("WaitForCommitCompletion");
    }
    HRESULT STDMETHODCALLTYPE GetFrameStatistics(DCOMPOSITION_FRAME_STATISTICS*) override {
        return MURRA_NOT_IMPLEMENTED("GetFrameStatistics");
    }
    HRESULT STDMETHODCALLTYPE CreateSurfaceFactory(IUnknown*,
                                                   IDCompositionSurfaceFactory**) override {
        return MURRA_NOT_IMPLEMENTED("CreateSurfaceFactory");
    }
    HRESULT STDMETHODCALLTYPE CreateSurface(UINT, UINT, DXGI_FORMAT, DXGI_ALPHA_MODE,
                                            IDCompositionSurface**) override {
        return MURRA_NOT_IMPLEMENTED("CreateSurface");
    }
    HRESULT STDMETHODCALLTYPE CreateVirtualSurface(UINT, UINT, DXGI_FORMAT, DXGI_ALPHA_MODE,
                                                   IDCompositionVirtualSurface**) override {
        return MURRA_NOT_IMPLEMENTED("CreateVirtualSurface");
    }
    HRESULT STDMETHODCALLTYPE CreateTranslateTransform(IDCompositionTranslateTransform**) override {
        return MURRA_NOT_IMPLEMENTED("CreateTranslateTransform");
    }
    HRESULT STDMETHODCALLTYPE CreateScaleTransform(IDCompositionScaleTransform**) override {
        return MURRA_NOT_IMPLEMENTED("CreateScaleTransform");
    }
    HRESULT STDMETHODCALLTYPE CreateRotateTransform(IDCompositionRotateTransform**) override {
        return MURRA_NOT_IMPLEMENTED("CreateRotateTransform");
    }
    HRESULT STDMETHODCALLTYPE CreateSkewTransform(IDCompositionSkewTransform**) override {
        return MURRA_NOT_IMPLEMENTED("CreateSkewTransform");
    }
    HRESULT STDMETHODCALLTYPE CreateMatrixTransform(IDCompositionMatrixTransform**) override {
        return MURRA_NOT_IMPLEMENTED("CreateMatrixTransform");
    }
    HRESULT STDMETHODCALLTYPE CreateTransformGroup(IDCompositionTransform**, UINT,
                                                   IDCompositionTransform**) override {
        return MURRA_NOT_IMPLEMENTED("CreateTransformGroup");
    }
    HRESULT STDMETHODCALLTYPE
    CreateTranslateTransform3D(IDCompositionTranslateTransform3D**) override {
        return MURRA_NOT_IMPLEMENTED("CreateTranslateTransform3D");
    }
    HRESULT STDMETHODCALLTYPE CreateScaleTransform3D(IDCompositionScaleTransform3D**) override {
        return MURRA_NOT_IMPLEMENTED("CreateScaleTransform3D");
    }
    HRESULT STDMETHODCALLTYPE CreateRotateTransform3D(IDCompositionRotateTransform3D**) override {
        return MURRA_NOT_IMPLEMENTED("CreateRotateTransform3D");
    }
    HRESULT STDMETHODCALLTYPE CreateMatrixTransform3D(IDCompositionMatrixTransform3D**) override {
        return MURRA_NOT_IMPLEMENTED("CreateMatrixTransform3D");
    }
    HRESULT STDMETHODCALLTYPE CreateTransform3DGroup(IDCompositionTransform3D**, UINT,
                                                     IDCompositionTransform3D**) override {
        return MURRA_NOT_IMPLEMENTED("CreateTransform3DGroup");
    }
    HRESULT STDMETHODCALLTYPE CreateEffectGroup(IDCompositionEffectGroup**) override {
        return MURRA_NOT_IMPLEMENTED("CreateEffectGroup");
    }
    HRESULT STDMETHODCALLTYPE CreateRectangleClip(IDCompositionRectangleClip**) override {
        return MURRA_NOT_IMPLEMENTED("CreateRectangleClip");
    }
    HRESULT STDMETHODCALLTYPE CreateAnimation(IDCompositionAnimation**) override {
        return MURRA_NOT_IMPLEMENTED("CreateAnimation");
    }
    HRESULT STDMETHODCALLTYPE CreateSurfaceFromHandle(HANDLE, IUnknown**) override {
        return MURRA_NOT_IMPLEMENTED("CreateSurfaceFromHandle");
    }
    HRESULT STDMETHODCALLTYPE CreateSurfaceFromHwnd(HWND, IUnknown**) override {
        return MURRA_NOT_IMPLEMENTED("CreateSurfaceFromHwnd");
    }

  protected:
    bool answers(REFIID iid) const override {
        return iid == IID_IUnknown || iid == __uuidof(IDCompositionDevice2) ||
               iid == __uuidof(IDCompositionDesktopDevice);
    }
};

#undef MURRA_NOT_IMPLEMENTED

}  // namespace
}  // namespace murra::fake_dcomp

using namespace murra::fake_dcomp;

// Every record of this process, as CoTaskMemAlloc'd UTF-8 lines the caller
// frees: the device is made once a process, whichever log was named then.
extern "C" LPSTR STDAPICALLTYPE MurraFakeDcompRecords() {
    const std::string lines = murra::fake_runtime::recorded_lines();
    auto* copy = static_cast<LPSTR>(CoTaskMemAlloc(lines.size() + 1));
    if (copy != nullptr) std::memcpy(copy, lines.c_str(), lines.size() + 1);
    return copy;
}

extern "C" HRESULT WINAPI DCompositionCreateDevice2(IUnknown* rendering_device, REFIID iid,
                                                    void** device) {
    nlohmann::json entry{{"dcomp", "DCompositionCreateDevice2"},
                         {"renderingDevice", number(rendering_device)},
                         {"iid", murra::fake_runtime::guid_text(iid)}};
    if (device == nullptr) return record(entry, E_POINTER);
    *device = nullptr;
    if (const auto fail = murra::fake_runtime::environment_variable(L"MURRA_FAKE_DCOMP_FAIL");
        fail && !fail->empty()) {
        return record(entry, static_cast<HRESULT>(std::wcstoul(fail->c_str(), nullptr, 0)));
    }
    auto* made = new Device();
    const HRESULT result = made->QueryInterface(iid, device);
    made->Release();
    return record(entry, result);
}
