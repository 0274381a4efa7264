// The plug-in host's check of a shared object before it is mapped, on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plughost/elf_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  vmp::plughost::CheckSharedObjectBytes({data, size}, why);
  return 0;
}
