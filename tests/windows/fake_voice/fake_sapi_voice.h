#pragma once

// A SAPI voice object of our own in place of SpVoice, whose speaking Wine 8
// has only as stubs. It keeps to what SAPI documents and Windows does: the
// streams it is given are spoken one after another, numbered from 1 again
// whenever it is idle; the end of each is an event, announced by the
// notification message; a purge silences the stream being spoken, which
// ends with its event like any other. Nothing is heard: a test ends the
// stream being spoken with finish(). Main thread only.

#include <windows.h>

#include <sapi.h>

#include <deque>
#include <string>
#include <vector>

namespace murra::test {

class FakeSapiVoice final : public ISpVoice {
  public:
    // One Speak call with text, and the voice's settings at that moment.
    struct Spoken {
        std::wstring text;
        DWORD flags;
        ULONG stream;
        LONG rate;
        USHORT volume;
        // GetId of the token last given to SetVoice; empty for the default.
        std::wstring voice;
    };

    FakeSapiVoice() = default;
    FakeSapiVoice(const FakeSapiVoice&) = delete;
    FakeSapiVoice& operator=(const FakeSapiVoice&) = delete;

    // Ends the stream being spoken, as if it had been heard to its end;
    // false when none is.
    bool finish();
    // Streams given and not ended, the one being spoken first.
    std::size_t pending() const { return m_streams.size(); }
    const std::vector<Spoken>& spoken() const { return m_spoken; }
    // Speak calls with SPF_PURGEBEFORESPEAK, with their flags.
    const std::vector<DWORD>& purges() const { return m_purges; }
    ULONG references() const { return m_references; }
    // What Speak with text answers from now on.
    HRESULT speak_result = S_OK;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE SetNotifySink(ISpNotifySink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNotifyWindowMessage(HWND window, UINT message, WPARAM wparam,
                                                     LPARAM lparam) override;
    HRESULT STDMETHODCALLTYPE SetNotifyCallbackFunction(SPNOTIFYCALLBACK*, WPARAM,
                                                        LPARAM) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetNotifyCallbackInterface(ISpNotifyCallback*, WPARAM,
                                                         LPARAM) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetNotifyWin32Event() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WaitForNotifyEvent(DWORD) override { return E_NOTIMPL; }
    HANDLE STDMETHODCALLTYPE GetNotifyEventHandle() override { return nullptr; }

    HRESULT STDMETHODCALLTYPE SetInterest(ULONGLONG events, ULONGLONG queued) override;
    HRESULT STDMETHODCALLTYPE GetEvents(ULONG count, SPEVENT* events, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE GetInfo(SPEVENTSOURCEINFO*) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE SetOutput(IUnknown*, WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputObjectToken(ISpObjectToken**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStream(ISpStreamFormat**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetVoice(ISpObjectToken* token) override;
    HRESULT STDMETHODCALLTYPE GetVoice(ISpObjectToken**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Speak(LPCWSTR text, DWORD flags, ULONG* stream) override;
    HRESULT STDMETHODCALLTYPE SpeakStream(IStream*, DWORD, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStatus(SPVOICESTATUS*, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Skip(LPCWSTR, LONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPriority(SPVPRIORITY) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPriority(SPVPRIORITY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAlertBoundary(SPEVENTENUM) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAlertBoundary(SPEVENTENUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRate(LONG rate) override;
    HRESULT STDMETHODCALLTYPE GetRate(LONG* rate) override;
    HRESULT STDMETHODCALLTYPE SetVolume(USHORT volume) override;
    HRESULT STDMETHODCALLTYPE GetVolume(USHORT* volume) override;
    HRESULT STDMETHODCALLTYPE WaitUntilDone(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSyncSpeakTimeout(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSyncSpeakTimeout(ULONG*) override { return E_NOTIMPL; }
    HANDLE STDMETHODCALLTYPE SpeakCompleteEvent() override { return nullptr; }
    HRESULT STDMETHODCALLTYPE IsUISupported(LPCWSTR, void*, ULONG, WINBOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DisplayUI(HWND, LPCWSTR, LPCWSTR, void*, ULONG) override {
        return E_NOTIMPL;
    }

  private:
    ~FakeSapiVoice() = default;
    void end_stream(ULONG stream);

    ULONG m_references = 1;
    HWND m_window = nullptr;
    UINT m_message = 0;
    WPARAM m_wparam = 0;
    LPARAM m_lparam = 0;
    ULONGLONG m_interest = 0;
    std::deque<ULONG> m_streams;
    std::deque<SPEVENT> m_events;
    std::vector<Spoken> m_spoken;
    std::vector<DWORD> m_purges;
    LONG m_rate = 0;
    USHORT m_volume = 100;
    std::wstring m_voice;
};

}  // namespace murra::test
