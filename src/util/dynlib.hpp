#pragma once
// Shared libraries that only some commands need (the JSON reader's engine,
// the archive library) are opened the first time one of their functions is
// called, so the others do not pay for loading them and everything they pull
// in at start-up.
namespace kiv {

// The address of `symbol` in `library` (a soname such as "libarchive.so.13"),
// opening the library on first use. Thread-safe. Throws std::runtime_error
// naming the library when it or the symbol cannot be found.
void* lazy_symbol(const char* library, const char* symbol);

// Opens `library` on a thread of its own, so that a command can load it
// while it waits for the network. Never throws; a failure shows later, at
// the first lazy_symbol.
void preload_library(const char* library);

}  // namespace kiv
