// libzip, opened on demand: only compressed MusicXML files (.mxl) need it, so the program does
// not load it (and the compression libraries it brings) at every start.
#pragma once

#include <zip.h>

#include <string>

namespace vmp::detail {

struct ZipLibrary {
  decltype(&::zip_source_buffer_create) sourceBufferCreate;
  decltype(&::zip_source_free) sourceFree;
  decltype(&::zip_open_from_source) openFromSource;
  decltype(&::zip_discard) discard;
  decltype(&::zip_stat) stat;
  decltype(&::zip_stat_init) statInit;
  decltype(&::zip_fopen) fopen;
  decltype(&::zip_fread) fread;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_error_init) errorInit;
  decltype(&::zip_error_fini) errorFini;
};

// The loaded library, or null with `error` saying why (loaded once per process; any thread).
// A program may define its own in place of this one.
const ZipLibrary* Zip(std::string& error);

}  // namespace vmp::detail
