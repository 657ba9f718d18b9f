#include "lib/setup/features.hpp"

#include "app/assembly/register.hpp"
#include "app/teardown/register.hpp"
#include "feature/alert/register.hpp"
#include "feature/auth/commands/register.hpp"
#include "feature/encryption/register.hpp"
#include "feature/notes/register.hpp"
#include "feature/notification/register.hpp"
#include "feature/focus/tracker_commands/register.hpp"
#include "feature/focus/assembly/register.hpp"
#include "feature/focus/commands/register.hpp"
#include "feature/focus/restore/register.hpp"
#include "feature/focus/backup/register.hpp"
#include "feature/focus/doc_path/register.hpp"
#include "feature/config/register.hpp"
#include "feature/settings_file/commands.hpp"
#include "feature/toolbox/register.hpp"
#include "feature/tracking/register.hpp"
#include "feature/update/register.hpp"
#include "feature/user/commands/register.hpp"
#include "lib/setup/process_states.hpp"

namespace sorvane::setup {

// One line a feature. A feature's directory adds its library to
// SORVANE_FEATURE_LIBRARIES, so setup links it without further edits.
void register_features(registry::FeatureRegistry& r, const std::function<bool(std::string_view)>& keep) {
  const auto add = [&](std::string_view name, const std::function<void(registry::Feature&)>& fn) {
    if (!keep || keep(name)) r.add(name, fn);
  };
  add("setup", &register_setup);
  add("update", &update::register_update);
  add("encryption", &encryption::register_encryption);
  add("config", &config::register_config);
  add("settings_file", &settings_file::register_settings_file);
  add("auth", &auth::register_auth);
  add("toolbox", &toolbox::register_toolbox);
  add("user", &user::register_user);
  add("lifecycle", &teardown::register_lifecycle);
  add("assembly", &assembly::register_assembly);
  add("alert", &alert::register_alert);
  add("notes", &notes::register_notes);
  add("notification", &notification::register_notification);
  add("focus_tracker", &focus::register_focus_tracker);
  add("focus_commands", &focus::commands::register_focus_commands);
  add("focus_history_restore", &focus::restore::register_history_restore);
  add("focus_local_backup", &focus::backup::register_local_backup);
  add("focus_doc_path", &focus::doc_path::register_doc_path);
  add("focus_tracking", &focus_assembly::register_focus_tracking);
  add("tracking", &tracking::register_tracking);
}

}  // namespace sorvane::setup
