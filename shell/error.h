#pragma once

#include <expected>
#include <string>
#include <utility>

namespace murra {

// The one error shape of the shell: a text, shown to pages and on standard
// error exactly as it stands.
struct Error {
    std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

}  // namespace murra
