// A look at a shared object before it is mapped: the loader maps its segments straight from
// the file, so a file cut short or damaged faults (SIGBUS) inside the loader or later, in
// code that was never there. This reads the ELF header and the program and section header
// tables and checks that everything they place lies inside the file and that the file is
// built for this machine.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vmp::plughost {

// True when `path` holds a whole ELF shared object for this machine; otherwise false with a
// short reason in `why`.
bool CheckSharedObject(const std::string& path, std::string& why);
// The same checks on a whole file in memory.
bool CheckSharedObjectBytes(std::span<const uint8_t> bytes, std::string& why);

}  // namespace vmp::plughost
