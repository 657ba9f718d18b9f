#include "lib/setup/features.hpp"

#include "app/assembly/register.hpp"
#include "app/teardown/register.hpp"
#include "feature/alert/register.hpp"
#include "feature/auth/commands/register.hpp"
#include "feature/encryption/register.hpp"
#include "feature/notes/register.hpp"
#include "feature/notification/register.hpp"
#include "feature/focus/tracker_commands/register.hpp"
#include "feature/focus/commands/register.hpp"
#include "feature/focus/restore/register.hpp"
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
void register_features(registry::FeatureRegistry& r) {
  r.add("setup", &register_setup);
  r.add("update", &update::register_update);
  r.add("encryption", &encryption::register_encryption);
  r.add("config", &config::register_config);
  r.add("settings_file", &settings_file::register_settings_file);
  r.add("auth", &auth::register_auth);
  r.add("toolbox", &toolbox::register_toolbox);
  r.add("user", &user::register_user);
  r.add("lifecycle", &teardown::register_lifecycle);
  r.add("assembly", &assembly::register_assembly);
  r.add("alert", &alert::register_alert);
  r.add("notes", &notes::register_notes);
  r.add("notification", &notification::register_notification);
  r.add("focus_tracker", &focus::register_focus_tracker);
  r.add("focus_commands", &focus::commands::register_focus_commands);
  r.add("focus_history_restore", &focus::restore::register_history_restore);
  r.add("focus_doc_path", &focus::doc_path::register_doc_path);
  r.add("tracking", &tracking::register_tracking);
}

}  // namespace sorvane::setup
