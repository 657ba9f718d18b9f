#pragma once
// The JSON forms of the payloads the assembly emits. Written only, with their
// keys in the order given.

#include <cstdint>
#include <string>
#include <vector>

#include "app/assembly/context.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::assembly {

// "assembly:failed".
struct AssemblyFailedPayload {
  std::string message;
};

// "toolbox:runtime-ready"; "pixelart:runtime-ready" has the same form.
struct ToolboxRuntimeReadyPayload {
  std::string user_id;
};

// "toolbox:changed".
struct ToolboxChangedPayload {
  std::uint64_t rejected = 0;
};

// "reward:granted".
struct RewardGrantedPayload {
  std::string user_id;
  std::vector<RewardGrant> grants;
};

constexpr auto json_form(json::Tag<AssemblyFailedPayload>) {
  using T = AssemblyFailedPayload;
  return json::record<T>("AssemblyFailedPayload", json::field<&T::message>("message"));
}

constexpr auto json_form(json::Tag<ToolboxRuntimeReadyPayload>) {
  using T = ToolboxRuntimeReadyPayload;
  return json::record<T>("ToolboxRuntimeReadyPayload", json::field<&T::user_id>("user_id"));
}

constexpr auto json_form(json::Tag<ToolboxChangedPayload>) {
  using T = ToolboxChangedPayload;
  return json::record<T>("ToolboxChangedPayload", json::field<&T::rejected>("rejected"));
}

constexpr auto json_form(json::Tag<RewardGrant>) {
  using T = RewardGrant;
  return json::record<T>("RewardGrant", json::field<&T::id>("id"), json::field<&T::currency_code>("currency_code"),
                         json::field<&T::amount>("amount"), json::field<&T::reason>("reason"));
}

constexpr auto json_form(json::Tag<RewardGrantedPayload>) {
  using T = RewardGrantedPayload;
  return json::record<T>("RewardGrantedPayload", json::field<&T::user_id>("user_id"),
                         json::field<&T::grants>("grants"));
}

}  // namespace sorvane::assembly
