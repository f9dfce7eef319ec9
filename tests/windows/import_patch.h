#pragma once

// Sends this executable's calls of one imported function to a stand-in for
// as long as the patch lives: for what Wine does not do (it keeps no display
// affinity) or cannot be made to report (any Windows build we name).

#include <windows.h>

namespace murra::test {

class ImportPatch {
  public:
    // `dll` as the import table names it, e.g. "user32.dll" (any case).
    ImportPatch(const char* dll, const char* function, const void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    // False when this executable does not import the function.
    bool applied() const { return m_slot != nullptr; }

  private:
    void** m_slot = nullptr;
    void* m_original = nullptr;
};

}  // namespace murra::test
