#pragma once

// Voice tokens in HKLM as a voice's installer leaves them, for the tests of
// the voice list; under Wine the prefix's registry is the machine's.

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace murra::test {

// The categories below HKEY_LOCAL_MACHINE: SAPI's, and the OneCore one of
// Windows 10 and 11.
inline constexpr wchar_t k_voices[] = L"SOFTWARE\\Microsoft\\Speech\\Voices";
inline constexpr wchar_t k_onecore_voices[] = L"SOFTWARE\\Microsoft\\Speech_OneCore\\Voices";

// A voice token of the test's own, in `category`\Tokens\`key`, whose CLSID
// names no class; removed with the object, with every key it had to make.
class RegisteredVoice {
  public:
    struct Values {
        const wchar_t* description = nullptr;  // the token's default value
        const wchar_t* name = nullptr;         // Attributes\Name
        const wchar_t* language = nullptr;     // Attributes\Language
    };

    RegisteredVoice(const std::wstring& category, const std::wstring& key, Values values);
    ~RegisteredVoice();
    RegisteredVoice(const RegisteredVoice&) = delete;
    RegisteredVoice& operator=(const RegisteredVoice&) = delete;

  private:
    std::wstring m_key;
    // The outermost key that was not there before.
    std::wstring m_made;
};

// No voice token in either category while it lives (Wine's prefix has its
// own "Wine Default Voice"): they are kept aside and put back after.
class WithoutVoices {
  public:
    WithoutVoices();
    ~WithoutVoices();
    WithoutVoices(const WithoutVoices&) = delete;
    WithoutVoices& operator=(const WithoutVoices&) = delete;

  private:
    // Each category's Tokens key, and where it is kept meanwhile.
    std::vector<std::pair<std::wstring, std::wstring>> m_kept;
};

}  // namespace murra::test
