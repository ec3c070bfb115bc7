// Command view: a page on this machine alone that shows the archive's entries and runs x, u
// and t on them. Never changes the archive.
#pragma once

#include <string>

#include "run/console.hpp"
#include "run/options.hpp"

namespace mirevolt {

// Serves the page on 127.0.0.1 until an interrupt or the page's Quit button. Opens the browser
// on a private file that leads to the address with its one-time token, or with
// options.noBrowser (or no browser) prints that address.
void view_archive(const std::string& archivePath, const Options& options, Console& console);

}  // namespace mirevolt
