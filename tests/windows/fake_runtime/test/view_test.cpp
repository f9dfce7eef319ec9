// The controller and its view: one object for every controller interface, a
// child window that follows what the host sets (none for visual hosting),
// and Close.

#include "driver.h"

namespace murra::fake_runtime::test {
namespace {

using nlohmann::json;

HWND child_of(HWND parent) {
    return FindWindowExW(parent, nullptr, L"MurraFakeWebViewChild", nullptr);
}

TEST_F(FakeRuntime, ControllerAnswersBothInterfacesAndPlacesItsChildWindow) {
    const auto environment = create_environment();
    View view;
    create_view(environment.get(), view);

    const auto created = m_log.wait_for(call("CreateController"));
    ASSERT_TRUE(created);
    EXPECT_EQ((*created)["view"], 0);
    EXPECT_EQ((*created)["parent"], reinterpret_cast<std::uintptr_t>(m_window));
    EXPECT_EQ((*created)["parentTitle"], "MURRA Danmaku test");

    com_ptr<ICoreWebView2Controller2> second;
    ASSERT_EQ(query_interface(view.controller.get(), second.put()), S_OK);
    EXPECT_EQ(static_cast<ICoreWebView2Controller*>(second.get()), view.controller.get());
    com_ptr<ICoreWebView2> not_a_view;
    EXPECT_EQ(query_interface(view.controller.get(), not_a_view.put()), E_NOINTERFACE);
    EXPECT_TRUE(m_log.wait_for([](const Record& record) {
        return record.value("call", "") == "QueryInterface" && record["object"] == "Controller";
    }));

    HWND child = child_of(m_window);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(view.controller->put_Bounds({10, 20, 110, 220}), S_OK);
    RECT placed{};
    GetWindowRect(child, &placed);
    MapWindowPoints(HWND_DESKTOP, m_window, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ((std::array{placed.left, placed.top, placed.right, placed.bottom}),
              (std::array<LONG, 4>{10, 20, 110, 220}));
    ASSERT_EQ(view.controller->put_IsVisible(FALSE), S_OK);
    EXPECT_FALSE(IsWindowVisible(child));

    EXPECT_EQ(second->put_DefaultBackgroundColor({128, 0, 0, 0}), E_INVALIDARG);
    EXPECT_EQ(second->put_DefaultBackgroundColor({0, 1, 2, 3}), S_OK);

    const json state = view_state(m_log, 0);
    EXPECT_EQ(state["bounds"], json({10, 20, 110, 220}));
    EXPECT_EQ(state["visible"], false);
    EXPECT_EQ(state["background"], json({0, 1, 2, 3}));
    const auto bounds = m_log.matching(call("put_Bounds", 0));
    ASSERT_EQ(bounds.size(), 1u);
    EXPECT_EQ(bounds[0]["rect"], json({10, 20, 110, 220}));
}

TEST_F(FakeRuntime, ACompositionControllerHasNoWindowAndRecordsItsVisualAndInput) {
    const auto environment = create_environment();
    com_ptr<ICoreWebView2Environment3> third;
    ASSERT_EQ(query_interface(environment.get(), third.put()), S_OK);
    EXPECT_EQ(static_cast<ICoreWebView2Environment*>(third.get()), environment.get());
    com_ptr<ICoreWebView2CompositionController> composition;
    const auto handler =
        callback<ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler>(
            [&](HRESULT result, ICoreWebView2CompositionController* controller) {
                EXPECT_EQ(result, S_OK);
                composition = com_ptr<ICoreWebView2CompositionController>::ref(controller);
                return S_OK;
            });
    ASSERT_EQ(third->CreateCoreWebView2CompositionController(m_window, handler.get()), S_OK);
    ASSERT_TRUE(pump_until([&] { return static_cast<bool>(composition); }));
    EXPECT_TRUE(m_log.wait_for(completed("CreateCompositionController", 0)));
    EXPECT_EQ(child_of(m_window), nullptr) << "a visually hosted view has no window";

    // The same object is the controller, with its extensions up to 3.
    com_ptr<ICoreWebView2Controller3> controller;
    ASSERT_EQ(query_interface(composition.get(), controller.put()), S_OK);
    ASSERT_EQ(controller->put_RasterizationScale(1.5), S_OK);
    EXPECT_EQ(controller->put_RasterizationScale(0), E_INVALIDARG);
    ASSERT_EQ(controller->put_ShouldDetectMonitorScaleChanges(FALSE), S_OK);
    View stand_in;  // any object of ours stands for the host's visual
    create_view(environment.get(), stand_in);
    ASSERT_EQ(composition->put_RootVisualTarget(stand_in.controller.get()), S_OK);
    ASSERT_EQ(composition->SendMouseInput(static_cast<COREWEBVIEW2_MOUSE_EVENT_KIND>(0x0201),
                                          static_cast<COREWEBVIEW2_MOUSE_EVENT_VIRTUAL_KEYS>(1), 0,
                                          {5, 6}),
              S_OK);
    const json state = view_state(m_log, 0);
    EXPECT_EQ(state["rasterizationScale"], 1.5);
    EXPECT_EQ(state["rootVisual"], reinterpret_cast<std::uintptr_t>(stand_in.controller.get()));
    EXPECT_EQ(m_log.matching(call("SendMouseInput", 0)).at(0)["point"], json({5, 6}));
    EXPECT_EQ(m_log.matching(call("put_ShouldDetectMonitorScaleChanges", 0)).at(0)["value"], false);

    // A windowed view's controller is no composition controller.
    com_ptr<ICoreWebView2CompositionController> not_composition;
    EXPECT_EQ(query_interface(stand_in.controller.get(), not_composition.put()), E_NOINTERFACE);
    ASSERT_EQ(controller->Close(), S_OK);
    EXPECT_EQ(view_state(m_log, 0)["rootVisual"], 0) << "the visual is let go with the view";
}

TEST_F(FakeRuntime, CloseReleasesHandlersAndEveryLaterCallFails) {
    const auto environment = create_environment();
    View view;
    create_view(environment.get(), view);
    const LONG before = live_objects();
    on(view.webview.get(), &ICoreWebView2::add_NavigationStarting,
       [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) { return S_OK; });
    on(view.webview.get(), &ICoreWebView2::add_WebMessageReceived,
       [](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) { return S_OK; });
    on(view.webview.get(), &ICoreWebView2::add_WebResourceRequested,
       [](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*) { return S_OK; });
    EXPECT_EQ(live_objects(), before + 3) << "the fake holds each handler";

    ASSERT_EQ(view.controller->Close(), S_OK);
    EXPECT_EQ(live_objects(), before) << "Close let go of every handler";
    EXPECT_EQ(child_of(m_window), nullptr);

    const HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    EXPECT_EQ(view.webview->Navigate(L"murra://app/index.html"), invalid_state);
    EXPECT_EQ(view.controller->put_Bounds({0, 0, 1, 1}), invalid_state);
    com_ptr<ICoreWebView2Settings> settings;
    EXPECT_EQ(view.webview->get_Settings(settings.put()), invalid_state);
    EXPECT_EQ(view.controller->Close(), invalid_state);
    for (const char* name : {"Navigate", "put_Bounds", "get_Settings"}) {
        const auto calls = m_log.matching(call(name, 0));
        ASSERT_EQ(calls.size(), 1u) << name;
        EXPECT_EQ(calls[0]["hr"], hex(invalid_state)) << name;
    }
    // That everything of the fake goes once the host lets go is checked as
    // each test ends.
}

TEST_F(FakeRuntime, MethodsTheHostIsNotExpectedToCallAreRecordedAsNotImplemented) {
    const auto environment = create_environment();
    View view;
    create_view(environment.get(), view);
    EXPECT_EQ(view.webview->NavigateToString(L"<p>"), E_NOTIMPL);
    EventRegistrationToken token{};
    EXPECT_EQ(view.controller->add_GotFocus(nullptr, &token), E_NOTIMPL);
    const auto record = m_log.wait_for(call("NavigateToString", 0));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["hr"], hex(E_NOTIMPL));
    EXPECT_TRUE(m_log.wait_for(call("add_GotFocus", 0)));
}

}  // namespace
}  // namespace murra::fake_runtime::test
