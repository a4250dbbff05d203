#pragma once

// The scratch file's form of the window scan's per-file results. Unlike the rest of the scratch
// file, their instants are Unix seconds, kept bit for bit: a restored scan must give the figures
// a fresh one gives. Unsigned 64-bit values (device, inode, fingerprints) are hexadecimal texts.
// A file's turns are one text, a line per turn of nine numbers parted by spaces: instant,
// request id (offset and length into `requestIds`), model (index into `models`, -1 for none)
// and the five token counts.

#include <map>
#include <string>

#include "base/json/json_doc.h"
#include "base/json/json_writer.h"
#include "daemon/windows/window_scan_cache.h"

namespace tolvin::PersistedWindowScans {

// Written as an object of the kept scans by stored path; a scan-less entry is left out.
void write(json::Writer& out, const std::map<std::string, WindowScan::KeptScan>& scans);
// Throws json::DecodeError.
std::map<std::string, WindowScan::KeptScan> fromJson(const json::Json& object);
// One member of that object, as a reader that takes the members one by one keeps it.
void keepMember(std::map<std::string, WindowScan::KeptScan>& scans, const std::string& name,
                const json::Json& value);

}  // namespace tolvin::PersistedWindowScans
