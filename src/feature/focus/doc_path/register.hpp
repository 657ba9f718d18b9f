#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::focus::doc_path {

// "focus_resolve_active_document_path" and the process-wide probe table.
void register_doc_path(registry::Feature& f);

}  // namespace sorvane::focus::doc_path
