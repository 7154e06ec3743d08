#pragma once
// The program's version, shown by `kiv version` and the home screen and sent
// as the User-Agent of every request.
namespace kiv {

inline constexpr const char* KIV_VERSION = "0.2.0";

}  // namespace kiv
