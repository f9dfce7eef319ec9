#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>

#include "x_server.h"

// Every test here runs against a private X server: the backend's classes
// take GDK's display, as they do in the program.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<murra::gtk::test::XServer> server;
    if (!GTEST_FLAG_GET(list_tests)) {
        server = std::make_unique<murra::gtk::test::XServer>();
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr)) return 1;
    }
    return RUN_ALL_TESTS();
}
