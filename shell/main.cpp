#include <iostream>

#include "app.h"
#include "platform/shell.h"

int main() {
    auto platform = murra::platform::make_platform();
    return murra::start(*platform, std::cerr);
}
