// Editing a serial device map file ("COM1 /dev/pts/5" lines), so that the
// program lists and opens the simulator's pseudo-terminal as a COM port.
//
// Every change writes the whole new text to a fresh file beside the map and
// renames it over the map, so a program reading the map at any moment sees
// the old text or the new one, never a part. Two simulators editing one map
// take turns by a lock on the map file itself.
#pragma once

#include <string>
#include <vector>

namespace corvant::sim {

// Adds the line "NAME DEVICE", creating the file if needed (`created` tells
// whether it was new). A line already naming NAME is another simulator's
// port, or one left by a simulator that was killed: the first line of a name
// wins, so ours would be hidden. Without `replace` nothing is written and the
// answer is false, `error` saying who holds the name; with `replace` those
// lines are taken out and their devices given back in `replaced`. False with
// a reason in `error` too when the file cannot be read or written.
bool AddMapLine(const std::string& file, const std::string& name, const std::string& device,
                bool replace, std::vector<std::string>* replaced, bool* created,
                std::string* error);

// Turns exactly the line "NAME OLD" into "NAME NEW" in one rewrite (our port
// plugged in again). False, the file unchanged, when that line is not there:
// someone took the name over meanwhile.
bool MoveMapLine(const std::string& file, const std::string& name, const std::string& oldDevice,
                 const std::string& newDevice, std::string* error);

// Takes out exactly the line "NAME DEVICE" (ours: a line of the same name for
// another device is someone else's), leaving every other line as it was. A
// file that held nothing else is removed when `removeIfEmpty`. A missing
// file is left missing.
bool RemoveMapLine(const std::string& file, const std::string& name, const std::string& device,
                   bool removeIfEmpty);

}  // namespace corvant::sim
