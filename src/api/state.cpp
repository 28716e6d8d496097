// Storage for the process-wide state record.
#include "api/state.h"

#include <type_traits>

namespace zav {

static_assert(std::is_trivially_destructible_v<LibraryState>);

constinit LibraryState g_state{};

}  // namespace zav
