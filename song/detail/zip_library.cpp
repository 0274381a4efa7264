#include "song/detail/zip_library.h"

#include <dlfcn.h>

namespace vmp::detail {
namespace {

struct Loaded {
  ZipLibrary library{};
  std::string error;
  bool ok = false;
};

template <typename F>
bool Bind(void* handle, const char* name, F& to) {
  to = reinterpret_cast<F>(dlsym(handle, name));
  return to != nullptr;
}

Loaded Load() {
  Loaded loaded;
  void* handle = dlopen(VMP_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    loaded.error = std::string("libzip cannot be loaded: ") + (reason ? reason : VMP_LIBZIP_SONAME);
    return loaded;
  }
  ZipLibrary& z = loaded.library;
  loaded.ok = Bind(handle, "zip_source_buffer_create", z.sourceBufferCreate) &&
              Bind(handle, "zip_source_free", z.sourceFree) &&
              Bind(handle, "zip_open_from_source", z.openFromSource) &&
              Bind(handle, "zip_discard", z.discard) && Bind(handle, "zip_stat", z.stat) &&
              Bind(handle, "zip_stat_init", z.statInit) && Bind(handle, "zip_fopen", z.fopen) &&
              Bind(handle, "zip_fread", z.fread) && Bind(handle, "zip_fclose", z.fclose) &&
              Bind(handle, "zip_error_init", z.errorInit) &&
              Bind(handle, "zip_error_fini", z.errorFini);
  if (!loaded.ok) loaded.error = std::string(VMP_LIBZIP_SONAME) + " lacks a function this program uses";
  return loaded;  // the library stays loaded for the rest of the process
}

}  // namespace

// Weak: a program that does not load shared libraries supplies its own (velmorant hands
// archives to velmorant-tools).
__attribute__((weak)) const ZipLibrary* Zip(std::string& error) {
  static const Loaded loaded = Load();
  if (!loaded.ok) {
    error = loaded.error;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace vmp::detail
