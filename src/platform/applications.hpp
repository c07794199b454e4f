#pragma once

#include <string>
#include <string_view>

namespace plenx::platform {

// Starts the application the desktop has registered under `name` (its desktop entry, as GIO
// lists them) with `path` as its one file, without waiting for it. Programs are never looked up
// on PATH here: a name that is no registered application is refused, so a page cannot start an
// arbitrary program on a file whose content it chose.
//
// `name` is a desktop id ("org.gnome.Evince" or "org.gnome.Evince.desktop"), the file name of a
// registered application's executable ("evince"), or the full path of that executable. Ids are
// tried before executables. Only applications that declare that they open files or URIs count:
// GIO appends the file to any other entry's command line too, so a registered interpreter
// would run it.
//
// Blocks while the entries are read; run it off the main thread. Throws plenx::Error naming
// `name` when there is no such application or it cannot be started.
void launch_registered_application(std::string_view name, const std::string& path);

} // namespace plenx::platform
