#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "../../error.h"

namespace murra::gtk {

// One argument of an Exec key as the Desktop Entry rules want it, before the
// key file's own escaping: quoted when it holds a reserved character, with
// `"`, `` ` ``, `$` and `\` escaped inside the quotes and `%` doubled.
std::string desktop_exec_argument(std::string_view argument);

// Who the login entry starts: the program's name and identifier (its icon's
// name too), and the executable with its arguments.
struct EntryTarget {
    std::string name;
    std::string identifier;
    std::string executable;
    std::vector<std::string> arguments;
};

// The text of the login entry. Fails when the executable's path is not UTF-8:
// an entry can carry no other text.
Result<std::string> autostart_entry(const EntryTarget& target);

// The login entry of the desktop (XDG autostart): one file, named after the
// application identifier, in `folder` ($XDG_CONFIG_HOME/autostart). The
// entry is ours when its Exec starts the target's executable; only then is
// it reported or removed.
class LoginEntry {
  public:
    LoginEntry(std::string folder, EntryTarget target);

    const std::string& path() const { return m_path; }
    Result<bool> enabled() const;
    // Writes the entry (atomically: a login never sees half of it), or
    // removes it when it is ours. Removing leaves the folder and every other
    // file alone.
    Result<> set(bool enabled) const;

  private:
    // What lies at the entry's place: nothing (or no key file) reads as an
    // entry that is not ours.
    struct Found {
        bool ours = false;
        bool turned_off = false;
    };
    Result<Found> find() const;

    std::string m_folder;
    std::string m_path;
    EntryTarget m_target;
};

// The path of this process's executable, or empty when /proc cannot say.
std::string this_executable();

// Whether this process was started with `argument` (after its own name). The
// program's main does not pass its arguments on, so they are read back from
// the kernel.
bool started_with_argument(std::string_view argument);

}  // namespace murra::gtk
