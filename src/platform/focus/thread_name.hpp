#pragma once
// Names the calling thread. Linux keeps at most 15 bytes; a longer name is
// cut there, at a character boundary.

#include <string>
#include <string_view>

namespace sorvane::platform::focus {

std::string thread_name_for_linux(std::string_view name);
void set_current_thread_name(std::string_view name);

}  // namespace sorvane::platform::focus
