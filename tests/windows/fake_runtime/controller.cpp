#include "controller.h"

#include "text.h"

namespace murra::fake_runtime {

void* Controller::find_interface(REFIID iid) {
    if (iid == IID_ICoreWebView2Controller || iid == IID_ICoreWebView2Controller2) {
        return static_cast<ICoreWebView2Controller3*>(this);
    }
    // A controller of a windowed view is no composition controller.
    if (iid == IID_ICoreWebView2CompositionController && !m_composition) return nullptr;
    return Object::find_interface(iid);
}

void Controller::unknown_interface(REFIID iid) {
    nlohmann::json record = m_view->origin().call("QueryInterface");
    record["object"] = "Controller";
    record["iid"] = guid_text(iid);
    m_view->origin().finish(std::move(record), E_NOINTERFACE);
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
    return m_view->guarded(m_view->origin().call("get_IsVisible"),
                           [&] { return give(visible, m_view->placement().visible); });
}

HRESULT Controller::put_IsVisible(BOOL visible) {
    nlohmann::json record = m_view->origin().call("put_IsVisible");
    record["visible"] = visible != FALSE;
    return m_view->guarded(std::move(record), [&] {
        m_view->placement().visible = visible != FALSE;
        m_view->place();
        return S_OK;
    });
}

HRESULT Controller::get_Bounds(RECT* bounds) {
    return m_view->guarded(m_view->origin().call("get_Bounds"),
                           [&] { return give(bounds, m_view->placement().bounds); });
}

HRESULT Controller::put_Bounds(RECT bounds) {
    nlohmann::json record = m_view->origin().call("put_Bounds");
    record["rect"] = rect_record(bounds);
    return m_view->guarded(std::move(record), [&] {
        m_view->placement().bounds = bounds;
        m_view->place();
        return S_OK;
    });
}

HRESULT Controller::get_ZoomFactor(double* zoom) {
    return m_view->guarded(m_view->origin().call("get_ZoomFactor"),
                           [&] { return give(zoom, m_view->placement().zoom); });
}

HRESULT Controller::put_ZoomFactor(double zoom) {
    nlohmann::json record = m_view->origin().call("put_ZoomFactor");
    record["zoom"] = zoom;
    return m_view->guarded(std::move(record), [&]() -> HRESULT {
        if (!(zoom > 0)) return E_INVALIDARG;
        m_view->placement().zoom = zoom;
        return S_OK;
    });
}

HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double zoom) {
    nlohmann::json record = m_view->origin().call("SetBoundsAndZoomFactor");
    record["rect"] = rect_record(bounds);
    record["zoom"] = zoom;
    return m_view->guarded(std::move(record), [&]() -> HRESULT {
        if (!(zoom > 0)) return E_INVALIDARG;
        m_view->placement().bounds = bounds;
        m_view->placement().zoom = zoom;
        m_view->place();
        return S_OK;
    });
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    nlohmann::json record = m_view->origin().call("MoveFocus");
    record["reason"] = reason;
    return m_view->guarded(std::move(record), [&] {
        return reason >= COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC &&
                       reason <= COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS
                   ? S_OK
                   : E_INVALIDARG;
    });
}

HRESULT Controller::get_ParentWindow(HWND* parent) {
    return m_view->guarded(m_view->origin().call("get_ParentWindow"),
                           [&] { return give(parent, m_view->placement().parent); });
}

HRESULT Controller::put_ParentWindow(HWND parent) {
    nlohmann::json record = m_view->origin().call("put_ParentWindow");
    record["parent"] = reinterpret_cast<std::uintptr_t>(parent);
    return m_view->guarded(std::move(record), [&]() -> HRESULT {
        if (!IsWindow(parent)) return E_INVALIDARG;
        m_view->placement().parent = parent;
        if (m_view->window() != nullptr) SetParent(m_view->window(), parent);
        return S_OK;
    });
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
    return m_view->guarded(m_view->origin().call("NotifyParentWindowPositionChanged"),
                           [] { return S_OK; });
}

HRESULT Controller::Close() {
    return m_view->guarded(m_view->origin().call("Close"), [&] {
        m_view->close();
        return S_OK;
    });
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** view) {
    return m_view->guarded(m_view->origin().call("get_CoreWebView2"),
                           [&] { return give_ref(view, m_view); });
}

HRESULT Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) {
    return m_view->guarded(m_view->origin().call("get_DefaultBackgroundColor"),
                           [&] { return give(colour, m_view->placement().background); });
}

HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) {
    nlohmann::json record = m_view->origin().call("put_DefaultBackgroundColor");
    record["argb"] = {colour.A, colour.R, colour.G, colour.B};
    return m_view->guarded(std::move(record), [&]() -> HRESULT {
        // The runtime takes only opaque or fully transparent colours.
        if (colour.A != 0 && colour.A != 255) return E_INVALIDARG;
        m_view->placement().background = colour;
        return S_OK;
    });
}

HRESULT Controller::get_RasterizationScale(double* scale) {
    return m_view->guarded(m_view->origin().call("get_RasterizationScale"),
                           [&] { return give(scale, m_view->placement().scale); });
}

HRESULT Controller::put_RasterizationScale(double scale) {
    nlohmann::json record = m_view->origin().call("put_RasterizationScale");
    record["scale"] = scale;
    return m_view->guarded(std::move(record), [&]() -> HRESULT {
        if (!(scale > 0)) return E_INVALIDARG;
        m_view->placement().scale = scale;
        return S_OK;
    });
}

HRESULT Controller::get_ShouldDetectMonitorScaleChanges(BOOL* value) {
    return m_view->guarded(m_view->origin().call("get_ShouldDetectMonitorScaleChanges"),
                           [&] { return give(value, m_view->placement().detect_scale); });
}

HRESULT Controller::put_ShouldDetectMonitorScaleChanges(BOOL value) {
    nlohmann::json record = m_view->origin().call("put_ShouldDetectMonitorScaleChanges");
    record["value"] = value != FALSE;
    return m_view->guarded(std::move(record), [&] {
        m_view->placement().detect_scale = value != FALSE;
        return S_OK;
    });
}

HRESULT Controller::get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) {
    return m_view->guarded(m_view->origin().call("get_BoundsMode"),
                           [&] { return give(mode, m_view->placement().bounds_mode); });
}

HRESULT Controller::put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) {
    nlohmann::json record = m_view->origin().call("put_BoundsMode");
    record["mode"] = static_cast<int>(mode);
    return m_view->guarded(std::move(record), [&]() -> HRESULT {
        // Raw pixels (0) or the rasterization scale (1).
        if (mode != 0 && mode != 1) return E_INVALIDARG;
        m_view->placement().bounds_mode = mode;
        return S_OK;
    });
}

HRESULT Controller::get_RootVisualTarget(IUnknown** visual) {
    return m_view->guarded(m_view->origin().call("get_RootVisualTarget"), [&]() -> HRESULT {
        if (visual == nullptr) return E_POINTER;
        *visual = m_view->placement().root_visual.get();
        if (*visual != nullptr) (*visual)->AddRef();
        return S_OK;
    });
}

HRESULT Controller::put_RootVisualTarget(IUnknown* visual) {
    nlohmann::json record = m_view->origin().call("put_RootVisualTarget");
    record["visual"] = reinterpret_cast<std::uintptr_t>(visual);
    return m_view->guarded(std::move(record), [&] {
        // Held, as the runtime holds the visual its tree hangs under.
        m_view->placement().root_visual = com_ptr<IUnknown>::ref(visual);
        return S_OK;
    });
}

HRESULT Controller::SendMouseInput(COREWEBVIEW2_MOUSE_EVENT_KIND kind,
                                   COREWEBVIEW2_MOUSE_EVENT_VIRTUAL_KEYS keys, UINT32 data,
                                   POINT point) {
    nlohmann::json record = m_view->origin().call("SendMouseInput");
    record["kind"] = static_cast<int>(kind);
    record["keys"] = static_cast<int>(keys);
    record["data"] = data;
    record["point"] = {point.x, point.y};
    return m_view->guarded(std::move(record), [] { return S_OK; });
}

HRESULT Controller::SendPointerInput(COREWEBVIEW2_POINTER_EVENT_KIND kind,
                                     ICoreWebView2PointerInfo*) {
    nlohmann::json record = m_view->origin().call("SendPointerInput");
    record["kind"] = static_cast<int>(kind);
    return m_view->guarded(std::move(record), [] { return S_OK; });
}

}  // namespace murra::fake_runtime
