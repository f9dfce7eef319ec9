#pragma once

#include <webkit2/webkit2.h>

namespace murra::gtk {

// Has every web process of the context load the program's font rules (see
// web_process.cpp). Without the extension file next to the program
// pages still work, with the system's font choices.
void use_program_font_rules(WebKitWebContext* context);

}  // namespace murra::gtk
