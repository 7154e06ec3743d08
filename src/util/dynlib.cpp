#include "util/dynlib.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace kiv {

namespace {

std::mutex& mutex() {
  static std::mutex m;
  return m;
}

void* open_locked(const char* library) {
  static std::map<std::string, void*> opened;
  auto it = opened.find(library);
  if (it != opened.end()) return it->second;
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle) opened.emplace(library, handle);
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

void preload_library(const char* library) {
  try {
    std::thread([name = std::string(library)] {
      std::lock_guard lock(mutex());
      open_locked(name.c_str());
    }).detach();
  } catch (...) {
    // No thread to spare: the library loads at its first use instead.
  }
}

}  // namespace kiv
