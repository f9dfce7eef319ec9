#include "fake_sapi_voice.h"

namespace murra::test {

HRESULT FakeSapiVoice::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISpNotifySource) ||
        IsEqualIID(iid, IID_ISpEventSource) || IsEqualIID(iid, IID_ISpVoice)) {
        *out = static_cast<ISpVoice*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG FakeSapiVoice::Release() {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
}

HRESULT FakeSapiVoice::SetNotifyWindowMessage(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
    m_window = window;
    m_message = message;
    m_wparam = wparam;
    m_lparam = lparam;
    return S_OK;
}

HRESULT FakeSapiVoice::SetInterest(ULONGLONG events, ULONGLONG queued) {
    // As SAPI: the queued events must be among those of interest.
    if ((queued & ~events) != 0) return E_INVALIDARG;
    m_interest = queued;
    return S_OK;
}

HRESULT FakeSapiVoice::GetEvents(ULONG count, SPEVENT* events, ULONG* fetched) {
    if (events == nullptr || fetched == nullptr) return E_POINTER;
    ULONG given = 0;
    while (given < count && !m_events.empty()) {
        events[given++] = m_events.front();
        m_events.pop_front();
    }
    *fetched = given;
    return given == count ? S_OK : S_FALSE;
}

HRESULT FakeSapiVoice::SetVoice(ISpObjectToken* token) {
    std::wstring id;
    if (token != nullptr) {
        LPWSTR raw = nullptr;
        if (FAILED(token->GetId(&raw))) return E_INVALIDARG;
        id = raw;
        CoTaskMemFree(raw);
    }
    m_voice = std::move(id);
    return S_OK;
}

HRESULT FakeSapiVoice::Speak(LPCWSTR text, DWORD flags, ULONG* stream) {
    if ((flags & SPF_PURGEBEFORESPEAK) != 0) {
        m_purges.push_back(flags);
        // The stream being spoken is cut short and ends; those queued behind
        // it are dropped without a word.
        if (!m_streams.empty()) end_stream(m_streams.front());
        m_streams.clear();
    }
    if (text == nullptr) return (flags & SPF_PURGEBEFORESPEAK) != 0 ? S_OK : E_POINTER;
    if (FAILED(speak_result)) return speak_result;
    const ULONG number = m_streams.empty() ? 1 : m_streams.back() + 1;
    m_streams.push_back(number);
    m_spoken.push_back({text, flags, number, m_rate, m_volume, m_voice});
    if (stream != nullptr) *stream = number;
    return S_OK;
}

HRESULT FakeSapiVoice::SetRate(LONG rate) {
    m_rate = rate;
    return S_OK;
}

HRESULT FakeSapiVoice::GetRate(LONG* rate) {
    if (rate == nullptr) return E_POINTER;
    *rate = m_rate;
    return S_OK;
}

HRESULT FakeSapiVoice::SetVolume(USHORT volume) {
    if (volume > 100) return E_INVALIDARG;
    m_volume = volume;
    return S_OK;
}

HRESULT FakeSapiVoice::GetVolume(USHORT* volume) {
    if (volume == nullptr) return E_POINTER;
    *volume = m_volume;
    return S_OK;
}

bool FakeSapiVoice::finish() {
    if (m_streams.empty()) return false;
    const ULONG stream = m_streams.front();
    m_streams.pop_front();
    end_stream(stream);
    return true;
}

void FakeSapiVoice::end_stream(ULONG stream) {
    if ((m_interest & SPFEI(SPEI_END_INPUT_STREAM) & ~SPFEI_FLAGCHECK) == 0) return;
    SPEVENT event{};
    event.eEventId = SPEI_END_INPUT_STREAM;
    event.elParamType = SPET_LPARAM_IS_UNDEFINED;
    event.ulStreamNum = stream;
    m_events.push_back(event);
    if (m_window != nullptr) PostMessageW(m_window, m_message, m_wparam, m_lparam);
}

}  // namespace murra::test
