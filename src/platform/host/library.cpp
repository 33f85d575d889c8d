// A shared library opened when a command first needs it.
#include <dlfcn.h>

#include "host/host.h"

namespace host {

std::string SharedLibrary::Open(const std::string& soname) {
  handle_ = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) return "";
  const char* why = dlerror();
  return why ? why : soname + " cannot be loaded";
}

void* SharedLibrary::Symbol(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

}  // namespace host
