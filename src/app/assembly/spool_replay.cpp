#include "app/assembly/spool_replay.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/base64.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kStoppedText = "focus spool task stopped";

// A blocking step of the spool (`fn` gives an expected with a text); a
// stopped task is a failure like any other.
template <class F>
auto on_blocking(async::BlockingPool blocking, F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  try {
    co_return co_await async::run_blocking(blocking, std::move(fn));
  } catch (const std::exception&) {
    co_return R(std::unexpect, std::string(kStoppedText));
  }
}

std::optional<std::vector<std::uint8_t>> decode_padded(std::string_view text) {
  for (int i = 0; i < 2 && text.ends_with('='); ++i) text.remove_suffix(1);
  auto bytes = text::decode_base64_unpadded(text, text::Base64Alphabet::standard);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

std::array<std::uint8_t, kSpoolHeaderSize> spool_header(const ids::Uuid& user) {
  std::array<std::uint8_t, kSpoolHeaderSize> header{'S', 'V', 'S', 'P', 'O', 'O', 'L', '1'};
  std::ranges::copy(user.bytes(), header.begin() + 8);
  return header;
}

std::optional<focus::EncryptedPayload> decode_sealed_field_b64(const SpooledTitle& title) {
  auto ciphertext = decode_padded(title.ciphertext_b64);
  auto nonce = decode_padded(title.nonce_b64);
  if (!ciphertext || !nonce) return std::nullopt;
  return focus::EncryptedPayload{std::move(*ciphertext), std::move(*nonce), title.dek_version};
}

asio::awaitable<bool> ensure_spool_dek(encryption::KeyManager& keys, std::int32_t version,
                                       const std::optional<std::string>& access_token) {
  auto cached = co_await keys.cached_dek(version);
  if (cached && *cached) co_return true;
  if (!cached) {
    SLOG_DEBUG(kAdapterTarget, "focus spool: local DEK lookup failed", {"error", cached.error().display()},
               {"version", version});
  }
  if (!access_token || access_token->empty()) co_return false;
  auto fetched = co_await keys.dek_for_version(version, access_token);
  if (!fetched) {
    SLOG_WARN(kAdapterTarget, "focus spool: the DEK for a spooled segment is unavailable; its frame waits",
              {"error", fetched.error().display()}, {"version", version});
    co_return false;
  }
  co_return true;
}

asio::awaitable<void> prefetch_waiting_deks(std::shared_ptr<FocusTrackerPiece> tracker, encryption::KeyManager& keys,
                                            const std::filesystem::path& path, const ids::Uuid& user,
                                            const std::optional<std::string>& access_token,
                                            async::BlockingPool blocking) {
  const auto header = spool_header(user);
  auto versions = co_await on_blocking(blocking, [tracker, path, header]() -> std::expected<std::vector<std::int32_t>, std::string> {
    return tracker->scan_spool_dek_versions(path, header);
  });
  if (!versions) co_return;
  for (std::int32_t version : *versions) {
    const bool ready = co_await ensure_spool_dek(keys, version, access_token);
    SLOG_DEBUG(kSpoolTarget, "focus spool: DEK version for a waiting frame", {"version", version}, {"ready", ready});
  }
}

asio::awaitable<std::optional<SpoolReplay>> replay_focus_spool(std::shared_ptr<FocusTrackerPiece> tracker,
                                                               std::shared_ptr<focus::EncryptionAdapter> adapter,
                                                               const std::filesystem::path& path,
                                                               async::BlockingPool blocking) {
  co_return co_await tracker->replay_spool(std::move(adapter), path, std::move(blocking));
}

asio::awaitable<std::optional<SpoolReplay>> replay_spool_by_steps(std::shared_ptr<FocusTrackerPiece> tracker,
                                                                  std::shared_ptr<focus::EncryptionAdapter> adapter,
                                                                  const std::filesystem::path& path,
                                                                  async::BlockingPool blocking) {
  auto unavailable = [](const std::string& error) {
    SLOG_WARN(kSpoolTarget, "focus spool unavailable; this session records without it",
              {"category", "focus_spool_unavailable"}, {"error", error});
    return std::optional<SpoolReplay>();
  };
  const auto header = spool_header(adapter->user_id());
  auto claim = tracker->claim_spool_path(path);
  if (!claim) co_return unavailable(claim.error());
  auto loaded =
      co_await on_blocking(blocking, [tracker, path, header] { return tracker->load_spool_frames(path, header); });
  if (!loaded) co_return unavailable(loaded.error());
  LoadedSpool spool = std::move(*loaded);
  if (spool.dropped_bytes > 0) {
    SLOG_WARN(kSpoolTarget, "focus spool ended in a damaged frame; it was cut off and the frames before it kept",
              {"category", "focus_spool_damaged"}, {"dropped_bytes", spool.dropped_bytes});
  }

  std::vector<ReplayedFrame> replayed;
  std::vector<SpoolSegment> segments;
  std::vector<SpoolFrame> kept;
  std::uint64_t dropped = 0;
  std::any conversion;
  for (SpoolFrame& frame : spool.frames) {
    SpoolDecoded decoded = tracker->decode_spool_record(frame.payload());
    if (decoded.kind == SpoolDecoded::Kind::KeptForLater) {
      kept.push_back(std::move(frame));
      continue;
    }
    if (decoded.kind == SpoolDecoded::Kind::Unreadable) {
      ++dropped;
      continue;
    }
    auto sealed = decode_sealed_field_b64(decoded.record.title);
    if (!sealed) {
      ++dropped;
      continue;
    }
    focus::TitleOpen opened = co_await adapter->open_title(std::move(*sealed));
    if (opened.kind == focus::TitleOpen::Kind::KeyUnavailable) {
      kept.push_back(std::move(frame));
      continue;
    }
    if (opened.kind == focus::TitleOpen::Kind::Unreadable) {
      ++dropped;
      continue;
    }
    auto segment = tracker->spool_record_to_segment(decoded.record, opened.title, conversion);
    if (!segment) {
      ++dropped;
      continue;
    }
    replayed.push_back({segment->id, std::move(frame)});
    segments.push_back(std::move(*segment));
  }
  if (dropped > 0 || !kept.empty()) {
    SLOG_WARN(kSpoolTarget, "focus spool frames could not be replayed now", {"category", "focus_spool_frames_skipped"},
              {"dropped", dropped}, {"kept_for_later", kept.size()});
  }
  spool.frames.clear();
  auto finished = co_await on_blocking(
      blocking, [tracker, spool = std::move(spool), replayed = std::move(replayed), kept = std::move(kept), dropped,
                 adapter, claim = std::move(*claim)]() mutable {
        return tracker->finish_spool_replay(std::move(spool), std::move(replayed), std::move(kept), dropped,
                                            kSpoolCapacity, adapter, std::move(claim));
      });
  if (!finished) co_return unavailable(finished.error());
  if (!segments.empty()) {
    SLOG_INFO(kSpoolTarget, "focus spool: saving segments a previous session left unsaved",
              {"replayed", segments.size()});
  }
  co_return SpoolReplay{std::move(*finished), std::move(segments)};
}

}  // namespace sorvane::assembly
