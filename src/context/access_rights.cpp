#include "context/access_rights.hpp"

namespace solvari::context {

bool AccessState::allows(std::string_view, std::string_view, std::string_view) const { return false; }

AccessState build_access_state() { return {}; }

}  // namespace solvari::context
