#pragma once

#include "webview.h"

namespace murra::fake_runtime {

// ICoreWebView2Controller and its extensions 2 and 3 in one object, as in
// the real runtime: one pointer serves all three. A controller made for
// visual hosting also answers for ICoreWebView2CompositionController, and
// records every input the host forwards. The view it controls is a separate
// object; asking the controller for ICoreWebView2 fails.
class Controller final
    : public Object<ICoreWebView2Controller3, ICoreWebView2CompositionController> {
  public:
    Controller(com_ptr<WebView> view, bool composition)
        : m_view(std::move(view)), m_composition(composition) {}

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override;
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override;
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override;
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) override;
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override;
    HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override;
    HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override;
    HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) override;
    HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override;
    HRESULT STDMETHODCALLTYPE get_RootVisualTarget(IUnknown** visual) override;
    HRESULT STDMETHODCALLTYPE put_RootVisualTarget(IUnknown* visual) override;
    // Recorded with what they carried: a host of an overlay must never call them.
    HRESULT STDMETHODCALLTYPE SendMouseInput(COREWEBVIEW2_MOUSE_EVENT_KIND kind,
                                             COREWEBVIEW2_MOUSE_EVENT_VIRTUAL_KEYS keys,
                                             UINT32 data, POINT point) override;
    HRESULT STDMETHODCALLTYPE SendPointerInput(COREWEBVIEW2_POINTER_EVENT_KIND kind,
                                               ICoreWebView2PointerInfo* info) override;

    // Not expected from the host: recorded, and E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                    EventRegistrationToken*) override {
        return not_implemented("add_ZoomFactorChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override {
        return not_implemented("remove_ZoomFactorChanged");
    }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
        return not_implemented("add_MoveFocusRequested");
    }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override {
        return not_implemented("remove_MoveFocusRequested");
    }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*,
                                           EventRegistrationToken*) override {
        return not_implemented("add_GotFocus");
    }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override {
        return not_implemented("remove_GotFocus");
    }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*,
                                            EventRegistrationToken*) override {
        return not_implemented("add_LostFocus");
    }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override {
        return not_implemented("remove_LostFocus");
    }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override {
        return not_implemented("add_AcceleratorKeyPressed");
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override {
        return not_implemented("remove_AcceleratorKeyPressed");
    }
    HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(
        ICoreWebView2RasterizationScaleChangedEventHandler*, EventRegistrationToken*) override {
        return not_implemented("add_RasterizationScaleChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventRegistrationToken) override {
        return not_implemented("remove_RasterizationScaleChanged");
    }
    HRESULT STDMETHODCALLTYPE get_Cursor(HCURSOR*) override {
        return not_implemented("get_Cursor");
    }
    HRESULT STDMETHODCALLTYPE get_SystemCursorId(UINT32*) override {
        return not_implemented("get_SystemCursorId");
    }
    HRESULT STDMETHODCALLTYPE add_CursorChanged(ICoreWebView2CursorChangedEventHandler*,
                                                EventRegistrationToken*) override {
        return not_implemented("add_CursorChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_CursorChanged(EventRegistrationToken) override {
        return not_implemented("remove_CursorChanged");
    }

  protected:
    void* find_interface(REFIID iid) override;
    void unknown_interface(REFIID iid) override;

  private:
    HRESULT not_implemented(const char* name) {
        return m_view->origin().not_implemented("Controller", name);
    }

    com_ptr<WebView> m_view;
    bool m_composition;
};

}  // namespace murra::fake_runtime
