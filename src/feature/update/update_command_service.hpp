#pragma once
// The update subsystem's command service as far as this build has it: the
// handle to the process's auth lifecycle word, which the shell reads for
// "auth_get_lifecycle_epoch" and the session guards raise. Copies address
// the same word.

#include "app/mod/auth_lifecycle.hpp"

namespace sorvane::update {

struct UpdateCommandService {
  session::AuthLifecycleWord auth_lifecycle;
};

}  // namespace sorvane::update
