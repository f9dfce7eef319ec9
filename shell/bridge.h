#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser_source.h"
#include "desktop_commands.h"
#include "platform/app.h"
#include "platform/shell.h"
#include "speech.h"

namespace murra {

// The shell's side of the page bridge: routes every page call to a facility
// (after the access check) or to the native commands, and keeps which page
// listens to which event. Main thread only.
class Bridge {
  public:
    Bridge();

    // Where the browser source's page comes from; must outlive the bridge.
    void use_pages(const PageTable& pages) { m_source.use_pages(pages); }

    // Answers one page call. Does not return for exit_app.
    platform::Answer handle_call(platform::App& app, const platform::PageCall& call);

    // A new document committed in the window `label`: its old listeners are gone.
    void page_committed(std::string_view label);

    // Delivers to every page that listens to `event`, and to the browser
    // source's pages what the overlay hears.
    void emit(platform::App& app, std::string_view event, const nlohmann::json& payload);
    // Delivers to the page of the window `label`, if it listens to `event`.
    void emit_to(platform::App& app, std::string_view label, std::string_view event,
                 const nlohmann::json& payload);

    // Monitors came, went or changed: the overlay goes back to the monitor
    // chosen for it, and the control page hears of the new list.
    void monitors_changed(platform::App& app);

  private:
    platform::Answer run_facility(platform::App& app, const platform::PageCall& call);
    platform::Answer listen(std::string_view label, const nlohmann::json& args);
    platform::Answer unlisten(std::string_view label, const nlohmann::json& args);

    // label -> event -> listener ids
    using EventListeners = std::map<std::string, std::set<std::int64_t>, std::less<>>;
    std::map<std::string, EventListeners, std::less<>> m_listeners;
    std::int64_t m_next_listener_id = 1;
    DesktopChoices m_choices;
    BrowserSource m_source;
    Speech m_speech;
};

// JSON text safe to hand to a page: invalid UTF-8 becomes U+FFFD instead of
// failing the whole message.
std::string to_json_text(const nlohmann::json& value);

}  // namespace murra
