#pragma once

#include "kernel/json/codec.hpp"
#include "kernel/json/uuid.hpp"

namespace sorvane::json {

// Payload of the events that name the signed-in user ("calendar:runtime-ready",
// "focus:records-changed"); written only.
struct UserIdEventPayload {
  Uuid user_id;
};

constexpr auto json_form(Tag<UserIdEventPayload>) {
  return record<UserIdEventPayload>("UserIdEventPayload", field<&UserIdEventPayload::user_id>("user_id"));
}

}  // namespace sorvane::json
