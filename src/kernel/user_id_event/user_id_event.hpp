#pragma once
// The payload that several features' events share to name the signed-in user.

#include "kernel/ids/uuid_json.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::user_id_event {

// Payload of "calendar:runtime-ready" and "focus:records-changed"; written only.
struct UserIdEventPayload {
  ids::Uuid user_id;
};

constexpr auto json_form(json::Tag<UserIdEventPayload>) {
  return json::record<UserIdEventPayload>("UserIdEventPayload",
                                          json::field<&UserIdEventPayload::user_id>("user_id"));
}

}  // namespace sorvane::user_id_event
