#pragma once

// The focus jobs of a signed-in session: "focus.sync" and the two evidence
// uploaders, each built from the handles that sign-in assembly shares with
// the session's jobs.

#include <memory>
#include <optional>

#include "feature/focus/evidence/uploaders.hpp"
#include "feature/focus/sync/loop.hpp"
#include "lib/registry/feature_registry.hpp"

namespace sorvane::assembly {
struct SessionHandles;
}
namespace sorvane::platform {
class Shell;
}

namespace sorvane::focus::commands {

sync::FocusSyncDeps focus_sync_deps(const assembly::SessionHandles& handles,
                                    std::shared_ptr<sync::FocusSyncLoopStatus> status,
                                    std::shared_ptr<async::Clock> clock);
evidence::RewardUploadDeps reward_upload_deps(const assembly::SessionHandles& handles,
                                              std::shared_ptr<async::Clock> clock);
evidence::RoomUploadDeps room_upload_deps(const assembly::SessionHandles& handles, std::shared_ptr<async::Clock> clock);

class FocusContextSource;

// The commands' source, bound to the focus slot that assembly fills: the
// session's tasks see the shell, which setup's builders do not. None before
// setup registered it.
std::shared_ptr<FocusContextSource> bind_assembly_focus_slot(platform::Shell& app);

void register_focus_jobs(registry::Feature& f);

}  // namespace sorvane::focus::commands
