#pragma once
// A shared library that only some commands need (the archive library) is
// opened the first time one of its functions is called, so the others do not
// pay for loading it and everything it pulls in at start-up.
namespace kiv {

// The address of `symbol` in `library` (a soname such as "libarchive.so.13"),
// opening the library on first use. Thread-safe. Throws std::runtime_error
// naming the library when it or the symbol cannot be found.
void* lazy_symbol(const char* library, const char* symbol);

}  // namespace kiv
