#include "util/dynlib.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace kiv {

namespace {

// Never destroyed: a worker thread may still be inside them while the
// program exits and the statics' destructors run.
std::mutex& mutex() {
  static auto* m = new std::mutex;
  return *m;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_DLOPEN_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KIV_DLOPEN_SANITIZED 1
#endif

int open_flags() {
  // The libraries opened here bring their own dependencies (ICU and libxml2
  // for libarchive). Looked up in the usual order, every one of their
  // thousands of symbols is first sought through the dozens of libraries
  // libcurl pulls in. Searching the library's own dependencies first finds
  // the same definitions in a fraction of the time; the library then reads
  // libc's own copies of the few variables kiv copy-relocates, which for
  // __libc_single_threaded only means it always takes the thread-safe path.
  // Lazy binding leaves the calls never made unresolved. The sanitizers'
  // interposed allocator cannot coexist with that search order, so their
  // builds keep the usual one.
#if defined(KIV_DLOPEN_SANITIZED)
  return RTLD_LAZY | RTLD_LOCAL;
#else
  return RTLD_LAZY | RTLD_LOCAL | RTLD_DEEPBIND;
#endif
}

std::map<std::string, void*>& opened() {
  static auto* m = new std::map<std::string, void*>;
  return *m;
}

void* open_locked(const char* library) {
  auto it = opened().find(library);
  if (it != opened().end()) return it->second;
  void* handle = ::dlopen(library, open_flags());
  if (handle) opened().emplace(library, handle);
  return handle;
}

}  // namespace

void* lazy_symbol(const char* library, const char* symbol) {
  std::lock_guard lock(mutex());
  void* handle = open_locked(library);
  if (!handle) {
    const char* why = ::dlerror();
    throw std::runtime_error(std::string("cannot load ") + library + ": " + (why ? why : "not found"));
  }
  void* sym = ::dlsym(handle, symbol);
  if (!sym) throw std::runtime_error(std::string("cannot load ") + library + ": " + symbol + " is missing");
  return sym;
}

}  // namespace kiv
