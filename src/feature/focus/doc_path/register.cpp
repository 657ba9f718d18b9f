#include "feature/focus/doc_path/register.hpp"

#include "feature/focus/doc_path/doc_path.hpp"

namespace sorvane::focus::doc_path {

void register_doc_path(registry::Feature& f) {
  f.service<DocumentPathProbes>(95, "DocumentPathProbes", [](const registry::SetupInputs&) {
    return std::make_shared<DocumentPathProbes>(std::make_shared<UnavailableProbeRunner>(),
                                                std::make_shared<async::SystemClock>());
  });
  f.command(router::task<"focus_resolve_active_document_path">(
      &focus_resolve_active_document_path, router::state<DocumentPathProbes>("probes"),
      router::arg<std::string>("bundleId")));
}

}  // namespace sorvane::focus::doc_path
