#pragma once
// Texts that end up inside stored and synced data: the associated-data
// labels of sealed fields, the key-derivation info of the file-key secret
// and the labels of the file-key material. Every device of an account must
// use the same bytes, so they are spelled here and nowhere else. Changing
// one makes every value sealed under it, and every file key id derived from
// it, unreadable: known_answers.mjs and stored_constants_test.cpp pin them.

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvane::encryption {

// Bytes 0 to 9 of every sealed field's associated data.
inline constexpr std::string_view kSchemeTag = "sorvane:v1";
// A label is this prefix, the table without "_local", "." and the column.
inline constexpr std::string_view kLabelPrefix = "sorvane:v1:";

inline constexpr std::string_view kAppUsageWindowTitleLabel = "sorvane:v1:app_usages.window_title";
inline constexpr std::string_view kAppUsageDocumentNameLabel = "sorvane:v1:app_usages.document_name";
inline constexpr std::string_view kSpoolTitleLabel = "sorvane:v1:focus_spool.window_title";
inline constexpr std::string_view kNotePayloadLabel = "sorvane:v1:notes.payload";
inline constexpr std::string_view kNoteTopicPayloadLabel = "sorvane:v1:note_topics.payload";
inline constexpr std::string_view kToolboxTodoPayloadLabel = "sorvane:v1:toolbox_todos.payload";
inline constexpr std::string_view kToolboxReminderPayloadLabel = "sorvane:v1:toolbox_reminders.payload";
// One label for the whole table: a session is not bound to its row id.
inline constexpr std::string_view kToolboxSessionPayloadLabel = "sorvane:v1:toolbox_sessions.payload";

// Followed by the tag id; for a rule by the rule id, ":" and the tag id.
inline constexpr std::string_view kActivityTagPayloadPrefix = "sorvane:v1:activity_tags.payload:";
inline constexpr std::string_view kActivityTagRulePayloadPrefix = "sorvane:v1:activity_tag_rules.payload:";
// A calendar record: kLabelPrefix, the table without "_local", this marker,
// then the record id.
inline constexpr std::string_view kPayloadMarker = ".payload:";
// Followed by the backup id.
inline constexpr std::string_view kRestoreConfirmationPrefix = "sorvane:v1:calendar_backup.restore_confirmation:";

// HKDF-SHA256 info of the usage attribution's file-key secret.
inline constexpr std::string_view kFileKeyInfo = "sorvane:v1:usage_attribution.file_key_digest.secret";
// Labels of the file-key material: a file key id, and a group of credits.
inline constexpr std::string_view kFileMaterialLabel = "file";
inline constexpr std::string_view kCreditMaterialLabel = "credit";
// A file key id: the first 16 bytes of its HMAC-SHA256 as lower-case UUID
// text.
inline constexpr std::size_t kFileKeyIdBytes = 16;
inline constexpr std::size_t kFileKeyIdLength = 36;

static_assert(kSchemeTag.size() == 10);
static_assert(kLabelPrefix.size() == 11);
static_assert(kAppUsageWindowTitleLabel.size() == 34);
static_assert(kAppUsageDocumentNameLabel.size() == 35);
static_assert(kSpoolTitleLabel.size() == 35);
static_assert(kNotePayloadLabel.size() == 24);
static_assert(kNoteTopicPayloadLabel.size() == 30);
static_assert(kToolboxTodoPayloadLabel.size() == 32);
static_assert(kToolboxReminderPayloadLabel.size() == 36);
static_assert(kToolboxSessionPayloadLabel.size() == 35);
static_assert(kActivityTagPayloadPrefix.size() == 33);
static_assert(kActivityTagRulePayloadPrefix.size() == 38);
static_assert(kPayloadMarker.size() == 9);
static_assert(kRestoreConfirmationPrefix.size() == 48);
static_assert(kFileKeyInfo.size() == 51);
static_assert(kFileMaterialLabel.size() == 4);
static_assert(kCreditMaterialLabel.size() == 6);
static_assert(kFileKeyIdLength == 2 * kFileKeyIdBytes + 4);

namespace detail {
consteval bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
  }
  return true;
}
consteval bool is_label(std::string_view s) { return is_ascii(s) && s.starts_with(kLabelPrefix); }
}  // namespace detail

static_assert(kLabelPrefix.starts_with(kSchemeTag));
static_assert(detail::is_label(kAppUsageWindowTitleLabel) && detail::is_label(kAppUsageDocumentNameLabel) &&
              detail::is_label(kSpoolTitleLabel) && detail::is_label(kNotePayloadLabel) &&
              detail::is_label(kNoteTopicPayloadLabel) && detail::is_label(kToolboxTodoPayloadLabel) &&
              detail::is_label(kToolboxReminderPayloadLabel) && detail::is_label(kToolboxSessionPayloadLabel) &&
              detail::is_label(kActivityTagPayloadPrefix) && detail::is_label(kActivityTagRulePayloadPrefix) &&
              detail::is_label(kRestoreConfirmationPrefix) && detail::is_label(kFileKeyInfo));

// The labels that carry a record's identity, as their text ids.
inline std::string activity_tag_payload_label(std::string_view tag_id) {
  std::string out(kActivityTagPayloadPrefix);
  out += tag_id;
  return out;
}

inline std::string activity_tag_rule_payload_label(std::string_view rule_id, std::string_view tag_id) {
  std::string out(kActivityTagRulePayloadPrefix);
  out += rule_id;
  out += ':';
  out += tag_id;
  return out;
}

// `table` as the database names it ("calendar_items_local").
inline std::string calendar_payload_label(std::string_view table, std::string_view record_id) {
  if (table.ends_with("_local")) table.remove_suffix(6);
  std::string out(kLabelPrefix);
  out += table;
  out += kPayloadMarker;
  out += record_id;
  return out;
}

inline std::string restore_confirmation_label(std::string_view backup_id) {
  std::string out(kRestoreConfirmationPrefix);
  out += backup_id;
  return out;
}

}  // namespace sorvane::encryption
