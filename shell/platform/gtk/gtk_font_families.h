#pragma once

#include <fontconfig/fontconfig.h>

#include <optional>
#include <string>
#include <vector>

#include "../../error.h"

namespace murra::gtk {

// The name under which a font from fontconfig's list is offered, or nothing
// when the font cannot show Chinese (its languages name neither zh-cn nor
// zh-tw). The name is the family's English one, else its first.
std::optional<std::string> chinese_family_name(FcPattern* font);

// Every installed font's name as chinese_family_name gives it, one entry per
// font: a family with several styles comes several times. Fails when
// fontconfig has no configuration to list from.
Result<std::vector<std::string>> chinese_font_families();

}  // namespace murra::gtk
