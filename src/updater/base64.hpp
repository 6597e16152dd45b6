#pragma once
// Strict base64 (standard alphabet, canonical "=" padding), as update keys
// and signatures are published. Error texts name the offending symbol.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace solvari_lib::updater {

solvari::Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace solvari_lib::updater
