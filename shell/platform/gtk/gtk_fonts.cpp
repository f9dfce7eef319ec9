#include "gtk_fonts.h"

#include <array>
#include <string>

namespace murra::gtk {
namespace {

// Where the extension lies relative to the program: beside it in the build
// folder, under the library folder once installed (MURRA_WEB_PROCESS_DIR is
// that folder relative to the program's own, set by the build).
std::string extension_folder() {
    g_autofree char* program = g_file_read_link("/proc/self/exe", nullptr);
    if (program == nullptr) return {};
    g_autofree char* here = g_path_get_dirname(program);
    const std::array<const char*, 2> candidates{"web-process", MURRA_WEB_PROCESS_DIR};
    for (const char* candidate : candidates) {
        g_autofree char* folder = g_build_filename(here, candidate, nullptr);
        g_autofree char* module = g_build_filename(folder, "libmurra-web-process.so", nullptr);
        if (g_file_test(module, G_FILE_TEST_IS_REGULAR)) return folder;
    }
    return {};
}

}  // namespace

void use_program_font_rules(WebKitWebContext* context) {
    const std::string folder = extension_folder();
    if (folder.empty()) {
        g_warning("the web-process extension was not found next to the program");
        return;
    }
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

}  // namespace murra::gtk
