#pragma once

#include <string>
#include <vector>

#include "../../error.h"

namespace murra::win32 {

// The face names (UTF-8) of the installed font families that have the
// Simplified or the Traditional Chinese character set, without the faces
// for vertical writing; a family with both comes twice. Fails when the
// screen cannot be asked.
Result<std::vector<std::string>> chinese_font_families();

}  // namespace murra::win32
