#include "voice_tokens.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace murra::test {
namespace {

constexpr wchar_t k_aside[] = L"SOFTWARE\\MurraSpeechTest";

void set(const std::wstring& key, const wchar_t* name, const wchar_t* value) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &opened, nullptr),
              ERROR_SUCCESS)
        << "cannot write HKLM";
    if (value != nullptr) {
        RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(opened);
}

bool exists(const std::wstring& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

bool copy_tree(const std::wstring& from, const std::wstring& to) {
    HKEY source = nullptr;
    HKEY target = nullptr;
    bool copied = false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, from.c_str(), 0, KEY_READ, &source) == ERROR_SUCCESS &&
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, to.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &target, nullptr) == ERROR_SUCCESS) {
        copied = RegCopyTreeW(source, nullptr, target) == ERROR_SUCCESS;
    }
    if (source != nullptr) RegCloseKey(source);
    if (target != nullptr) RegCloseKey(target);
    return copied;
}

}  // namespace

RegisteredVoice::RegisteredVoice(const std::wstring& category, const std::wstring& key,
                                 Values values)
    : m_key(category + L"\\Tokens\\" + key), m_made(m_key) {
    for (std::size_t end = m_key.find(L'\\'); end != std::wstring::npos;
         end = m_key.find(L'\\', end + 1)) {
        if (!exists(m_key.substr(0, end))) {
            m_made = m_key.substr(0, end);
            break;
        }
    }
    set(m_key, nullptr, values.description);
    set(m_key, L"CLSID", L"{6E7A3F0C-41B2-4C55-9E0D-7D1C0A5B3F21}");
    if (values.name != nullptr || values.language != nullptr) {
        set(m_key + L"\\Attributes", L"Name", values.name);
        set(m_key + L"\\Attributes", L"Language", values.language);
    }
}

RegisteredVoice::~RegisteredVoice() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_made.c_str());
}

WithoutVoices::WithoutVoices() {
    for (const wchar_t* category : {k_voices, k_onecore_voices}) {
        std::wstring tokens = category;
        tokens += L"\\Tokens";
        std::wstring aside = k_aside;
        aside += category == k_voices ? L"\\Voices" : L"\\OneCore";
        if (!exists(tokens)) continue;
        const bool kept = copy_tree(tokens, aside);
        EXPECT_TRUE(kept) << "cannot keep the voice tokens aside";
        if (!kept) continue;
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, tokens.c_str());
        m_kept.emplace_back(std::move(tokens), std::move(aside));
    }
}

WithoutVoices::~WithoutVoices() {
    for (const auto& [tokens, aside] : m_kept)
        EXPECT_TRUE(copy_tree(aside, tokens));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, k_aside);
}

}  // namespace murra::test
