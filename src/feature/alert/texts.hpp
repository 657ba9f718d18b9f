#pragma once
// The alert texts the core writes itself, in the three interface languages.

#include "feature/alert/alert.hpp"
#include "kernel/ui_language/ui_language.hpp"

#include <span>
#include <string_view>

namespace sorvane::alert {

using ui_language::UiLanguage;

// What a card or notification says it is about ("Pomodoro", ...).
std::string_view source_label(AlertKind kind, UiLanguage language);
std::string_view action_label(AlertAction action, UiLanguage language);
std::string_view close_label(UiLanguage language);
// The buttons of a kind, in order.
std::span<const AlertAction> kind_buttons(AlertKind kind);

std::string_view test_alert_title(UiLanguage language);
std::string_view test_alert_body(UiLanguage language);

std::string_view sound_dialog_title(UiLanguage language);
std::string_view sound_dialog_filter(UiLanguage language);

std::string_view damaged_data_notice(UiLanguage language);

}  // namespace sorvane::alert
