#include "browser_source_commands.h"

namespace murra {
namespace {

using platform::Answer;

// Below 1024 a port needs root on Linux; the same range everywhere keeps a
// record valid on both platforms.
constexpr std::uint64_t k_lowest_port = 1024;
constexpr std::uint64_t k_highest_port = 65535;

std::optional<std::uint16_t> port_of(const nlohmann::json& value) {
    std::optional<std::uint64_t> number;
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        number = static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    if (!number || *number < k_lowest_port || *number > k_highest_port) return std::nullopt;
    return static_cast<std::uint16_t>(*number);
}

std::unexpected<std::string> bad_argument(std::string_view what) {
    return std::unexpected("set_browser_source: " + std::string(what));
}

Answer set_browser_source(platform::App& app, BrowserSource& source, const nlohmann::json& args) {
    if (!args.is_object()) return bad_argument("arguments must be {enabled, port, token}");
    const auto enabled = args.find("enabled");
    if (enabled == args.end() || !enabled->is_boolean()) {
        return bad_argument("enabled must be true or false");
    }
    const auto given_port = args.find("port");
    const std::optional<std::uint16_t> port =
        given_port == args.end() ? std::nullopt : port_of(*given_port);
    if (!port) return bad_argument("port must be a whole number from 1024 to 65535");
    // A token that is missing or not one is made anew, and the answer gives it.
    std::optional<std::string> token;
    if (const auto given = args.find("token"); given != args.end() && given->is_string()) {
        token = given->get<std::string>();
    }
    source.configure(app, enabled->get<bool>(), *port, std::move(token));
    return source.state();
}

}  // namespace

std::optional<platform::Answer> dispatch_browser_source_command(platform::App& app,
                                                                BrowserSource& source,
                                                                std::string_view name,
                                                                const nlohmann::json& args) {
    if (name == "set_browser_source") return set_browser_source(app, source, args);
    if (name == "regenerate_browser_source_link") {
        source.regenerate(app);
        return source.state();
    }
    if (name == "get_browser_source") return source.state();
    return std::nullopt;
}

}  // namespace murra
