#pragma once
// The banner of the home screen, which the gateway setup page prints too, so
// both show it byte for byte alike.
#include <string>

#include "util/version.hpp"

namespace kiv {

// The logo and the tagline, starting with an empty line and ending with the
// tagline's line break.
std::string kiv_logo();

}  // namespace kiv
