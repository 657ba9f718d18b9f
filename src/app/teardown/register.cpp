#include "app/teardown/register.hpp"

#include "app/focus_pipeline/focus_runtime.hpp"

namespace sorvane::teardown {

void register_lifecycle(registry::Feature& f) {
  f.state<focus_pipeline::FocusRuntimeSlot>(50, "FocusRuntimeSlot");
}

}  // namespace sorvane::teardown
