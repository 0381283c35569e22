// Editing a serial device map file ("COM1 /dev/pts/5" lines), so that the
// program lists and opens the simulator's pseudo-terminal as a COM port.
#pragma once

#include <string>
#include <vector>

namespace corvant::sim {

// Adds the line "NAME DEVICE", creating the file if needed. Lines already
// naming NAME are taken out first, since the first line of a name wins and
// a stale one (from a simulator that was killed) would hide ours; their
// devices are given back in `replaced`. `created` tells whether the file
// was new. False with a reason in `error` when the file cannot be written.
bool AddMapLine(const std::string& file, const std::string& name, const std::string& device,
                std::vector<std::string>* replaced, bool* created, std::string* error);

// Takes out exactly the line "NAME DEVICE", leaving every other line as it
// was. A file that held nothing else is removed when `removeIfEmpty`. A
// missing file is left missing.
bool RemoveMapLine(const std::string& file, const std::string& name, const std::string& device,
                   bool removeIfEmpty);

}  // namespace corvant::sim
