#include "platform/focus/thread_name.hpp"

#include <pthread.h>

namespace sorvane::platform::focus {

std::string thread_name_for_linux(std::string_view name) {
  if (name.size() <= 15) return std::string(name);
  std::size_t cut = 15;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  const std::string n = thread_name_for_linux(name);
  pthread_setname_np(pthread_self(), n.c_str());
}

}  // namespace sorvane::platform::focus
