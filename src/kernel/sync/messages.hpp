#pragma once
// Between the round's rows and a feature's sync messages. The notes' and the
// toolbox's messages share one shape (a change with id, edited_at_ms,
// deleted and an EncryptedBlob payload; a status with id, result and
// reject_reason; a server change that adds the revision), so one mapping
// serves both.

#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/sync/feature.hpp"
#include "sorvane/v1/common.pb.hpp"

namespace sorvane::sync {

inline v1::EncryptedBlob blob_of(const SealedPayload& p) {
  v1::EncryptedBlob b;
  b.ciphertext = p.ciphertext;
  b.nonce = p.nonce;
  b.dek_version = p.dek_version;
  b.aad_hint = p.label;
  return b;
}

// The received hint is not used: the label comes from the table.
inline SealedPayload payload_of(v1::EncryptedBlob b) {
  return SealedPayload{std::move(b.ciphertext), std::move(b.nonce), b.dek_version, {}};
}

template <class Change>
Change client_change_of(const PushedRow& row) {
  Change c;
  c.id = row.id;
  c.edited_at_ms = row.edited_at_ms;
  c.deleted = row.deleted;
  if (row.payload) c.payload = blob_of(*row.payload);
  return c;
}

template <class Status>
SyncStatus status_of(Status s) {
  return SyncStatus{std::move(s.id), s.result, static_cast<std::int32_t>(s.reject_reason)};
}

template <class Change>
ServerChangeRow server_change_of(Change c) {
  ServerChangeRow out{std::move(c.id), c.revision, c.edited_at_ms, c.deleted, std::nullopt};
  if (c.payload) out.payload = payload_of(std::move(*c.payload));
  return out;
}

// Each item of `list` through `f`, in order.
template <class In, class F>
auto map_all(std::vector<In> list, F f) {
  std::vector<std::invoke_result_t<F&, In&&>> out;
  out.reserve(list.size());
  for (auto& item : list) out.push_back(f(std::move(item)));
  return out;
}

template <class Status>
std::vector<SyncStatus> statuses_of(std::vector<Status> list) {
  return map_all(std::move(list), [](Status&& s) { return status_of(std::move(s)); });
}

template <class Change>
std::vector<ServerChangeRow> server_changes_of(std::vector<Change> list) {
  return map_all(std::move(list), [](Change&& c) { return server_change_of(std::move(c)); });
}

template <class Change>
std::vector<Change> client_changes_of(const std::vector<PushedRow>& rows) {
  std::vector<Change> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(client_change_of<Change>(r));
  return out;
}

}  // namespace sorvane::sync
