#pragma once
// The items of the activity tags' AI organise preview. The preview's
// fingerprint is computed over this JSON, so key order and value forms are
// fixed.

#include <optional>
#include <string>
#include <variant>

#include "kernel/json/codec.hpp"

namespace sorvane::focus {

struct OrganizeExistingTag {
  std::string tag_id;
  bool operator==(const OrganizeExistingTag&) const = default;
};
constexpr auto json_form(json::Tag<OrganizeExistingTag>) {
  return json::variant_record<OrganizeExistingTag>("OrganizeTarget::Existing",
                                                   json::field<&OrganizeExistingTag::tag_id>("tag_id"));
}
struct OrganizeNewTag {
  std::string temp_id;
  bool operator==(const OrganizeNewTag&) const = default;
};
constexpr auto json_form(json::Tag<OrganizeNewTag>) {
  return json::variant_record<OrganizeNewTag>("OrganizeTarget::New", json::field<&OrganizeNewTag::temp_id>("temp_id"));
}
using OrganizeTarget = std::variant<OrganizeExistingTag, OrganizeNewTag>;
constexpr auto json_form(json::Tag<OrganizeTarget>) {
  return json::internally_tagged<OrganizeTarget>("OrganizeTarget", "kind", {"existing", "new"});
}

struct OrganizeMoveItem {
  std::string item_id;
  std::string bundle_id;
  std::string display_name;
  std::string from_tag_id;
  OrganizeTarget target;
};
constexpr auto json_form(json::Tag<OrganizeMoveItem>) {
  using T = OrganizeMoveItem;
  return json::record<T>("struct OrganizeMoveItem", json::field<&T::item_id>("item_id"),
                         json::field<&T::bundle_id>("bundle_id"), json::field<&T::display_name>("display_name"),
                         json::field<&T::from_tag_id>("from_tag_id"), json::field<&T::target>("target"));
}

struct OrganizeAssignItem {
  std::string item_id;
  std::string bundle_id;
  std::string display_name;
  OrganizeTarget target;
};
constexpr auto json_form(json::Tag<OrganizeAssignItem>) {
  using T = OrganizeAssignItem;
  return json::record<T>("struct OrganizeAssignItem", json::field<&T::item_id>("item_id"),
                         json::field<&T::bundle_id>("bundle_id"), json::field<&T::display_name>("display_name"),
                         json::field<&T::target>("target"));
}

enum class RuleOperator : std::uint8_t { exact, contains };
constexpr auto json_form(json::Tag<RuleOperator>) {
  return json::unit_enum<RuleOperator>("RuleOperator",
                                       {{"exact", RuleOperator::exact}, {"contains", RuleOperator::contains}});
}

struct OrganizeRuleItem {
  std::string item_id;
  OrganizeTarget target;
  RuleOperator op = RuleOperator::exact;
  std::string value;
  std::string app_scope_bundle_id;
  std::string app_display_name;
  std::optional<std::string> app_tag_id;
};
constexpr auto json_form(json::Tag<OrganizeRuleItem>) {
  using T = OrganizeRuleItem;
  return json::record<T>("struct OrganizeRuleItem", json::field<&T::item_id>("item_id"),
                         json::field<&T::target>("target"), json::field<&T::op>("operator"),
                         json::field<&T::value>("value"), json::field<&T::app_scope_bundle_id>("app_scope_bundle_id"),
                         json::field<&T::app_display_name>("app_display_name"),
                         json::field<&T::app_tag_id>("app_tag_id"));
}

}  // namespace sorvane::focus
