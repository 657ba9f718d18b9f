#include "feature/focus/commands/timeline.hpp"

#include <algorithm>

#include "feature/encryption/stored_constants.hpp"
#include "feature/focus/commands/display_names.hpp"
#include "feature/focus/model/argument_checks.hpp"
#include "feature/focus/model/presets.hpp"
#include "feature/focus/model/time_texts.hpp"
#include "feature/records/db/usage_queries.hpp"
#include "feature/records/projection/projection.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::focus::commands {
namespace {

using boost::asio::awaitable;
constexpr std::string_view kTarget = "sorvane_client_lib::feature::focus::commands::timeline";

json::Value failure(const CommandError& e) { return json::to_value(e); }

// The field's text, or none with one WARN line (never the text itself).
awaitable<std::optional<std::string>> open_or_warn(const FocusCommandContext& c, const sorvane::db::Blob& ct,
                                                   const sorvane::db::Blob& nonce, std::string_view label,
                                                   const records::UsageRangeRow& row, std::string_view message) {
  std::expected<std::string, std::string> opened = std::unexpected(std::string("no key manager"));
  if (c.open_text) opened = co_await c.open_text(ct, nonce, label, row.dek_version);
  if (opened) co_return std::move(*opened);
  SLOG_WARN(kTarget, message, {"e", opened.error()}, {"row_id", row.id}, {"dek_version", row.dek_version});
  co_return std::nullopt;
}

}  // namespace

awaitable<Reply<TimelineRange>> focus_get_timeline_range(std::shared_ptr<FocusContextSource> slot,
                                                         TimelineRangeArgs args) {
  auto fail = [](const CommandError& e) { return Reply<TimelineRange>(std::unexpected(failure(e))); };
  if (auto ok = validate_timeline_range(args.start_ms, args.end_ms); !ok) co_return fail(ok.error());
  auto devices = optional_device_id_set(args.device_ids);
  if (!devices) co_return fail(devices.error());
  auto ctx = co_await slot->context();
  if (!ctx) co_return fail(ctx.error());
  const FocusCommandContext& c = **ctx;
  const HiddenIntervals hidden(c.hidden);

  auto from = millis_to_utc_text(args.start_ms);
  if (!from) co_return fail(from.error());
  auto to = millis_to_utc_text(args.end_ms);
  if (!to) co_return fail(to.error());
  auto rows = co_await records::list_usage_rows_in_range(c.pool, *from, *to);
  if (!rows) co_return fail(cmd_error_focus_db(rows.error()));
  auto names = co_await load_app_display_names(c.pool);
  if (!names) co_return fail(names.error());

  TimelineRange out{args.start_ms, args.end_ms, 0, TagProjectionState::empty, {}, {}};
  std::vector<records::ProjectionSpan> spans;
  for (const auto& row : *rows) {
    if (*devices && !(*devices)->contains(row.device_id)) continue;
    auto start = parse_utc_millis(row.started_at);
    if (!start) co_return fail(start.error());
    auto end = parse_utc_millis(row.ended_at);
    if (!end) co_return fail(end.error());
    struct Piece {
      std::int64_t part_start, part_end, clip_start, clip_end;
    };
    std::vector<Piece> pieces;
    for (const auto& [ps, pe] : subtract_hidden_intervals(hidden, row.bundle_id, *start, *end)) {
      const std::int64_t cs = std::max(ps, args.start_ms), ce = std::min(pe, args.end_ms);
      if (cs < ce) pieces.push_back({ps, pe, cs, ce});
    }
    if (pieces.empty()) continue;
    auto title = co_await open_or_warn(c, row.window_title_ciphertext, row.window_title_nonce,
                                       encryption::kAppUsageWindowTitleLabel, row,
                                       "timeline window_title decrypt unavailable; preserving timing fact");
    auto document = co_await open_or_warn(c, row.document_name_ciphertext, row.document_name_nonce,
                                          encryption::kAppUsageDocumentNameLabel, row,
                                          "timeline document_name decrypt unavailable; preserving timing fact");
    const std::string& key = row.bundle_id;
    const auto* preset = app_category_of(key);
    for (const auto& p : pieces) {
      std::string id = p.part_start == *start
                           ? row.id
                           : row.id + "@" + std::to_string(p.part_start) + "-" + std::to_string(p.part_end);
      spans.push_back({id, row.client_event_id, row.device_id, *start, *end, p.part_start, p.part_end,
                       row.local_dirty == 2});
      std::int64_t seconds = 0;
      if (*start < p.clip_end && p.clip_start < *end) {
        seconds = records::prorate_seconds(row.duration_ms, *start, *end, std::min(*end, p.clip_end)) -
                  records::prorate_seconds(row.duration_ms, *start, *end, std::max(p.clip_start, *start));
      }
      auto started = millis_to_utc_text(p.clip_start);
      if (!started) co_return fail(started.error());
      auto ended = millis_to_utc_text(p.clip_end);
      if (!ended) co_return fail(ended.error());
      out.blocks.push_back(TimelineBlock{
          .id = std::move(id),
          .client_event_id = row.client_event_id,
          .device_id = row.device_id,
          .bundle_id = key,
          .display_name = names->contains(key) ? names->at(key) : key,
          .app_category = preset ? std::string(preset->category) : "unknown",
          .activity_tag = std::nullopt,
          .window_title = title ? *title : "<encrypted>",
          .document_name = document ? *document : "",
          .started_at = std::move(*started),
          .ended_at = std::move(*ended),
          .duration_seconds = seconds,
          .sync_rejected = row.local_dirty == 2,
          .reject_reason = row.reject_reason,
      });
    }
  }
  out.attribution_slices = records::project_multidevice_spans(spans, args.start_ms, args.end_ms, *devices, {});
  co_return out;
}

}  // namespace sorvane::focus::commands
