#include "lib/setup/deep_links.hpp"

#include "feature/deeplink/deeplink.hpp"
#include "kernel/json/text.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/url/url.hpp"
#include "lib/router/main_window.hpp"
#include "lib/router/pending_deeplink.hpp"

namespace sorvane::setup {
namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::lib";

std::vector<std::string> schemes_of(const platform::AppContext* context) {
  std::vector<std::string> schemes;
  const json::Value* settings = context ? context->plugin_settings(kDeepLinkPlugin) : nullptr;
  if (settings == nullptr || !settings->is_object()) return schemes;
  const json::Value* desktop = settings->as_object().find("desktop");
  auto take = [&](const json::Value& d) {
    if (!d.is_object()) return;
    const json::Value* list = d.as_object().find("schemes");
    if (list == nullptr || !list->is_array()) return;
    for (const json::Value& s : list->as_array()) {
      if (s.is_string()) schemes.emplace_back(s.as_string());
    }
  };
  if (desktop == nullptr) return schemes;
  if (desktop->is_array()) {
    for (const json::Value& d : desktop->as_array()) take(d);
  } else {
    take(*desktop);
  }
  return schemes;
}

// The texts of a URL-opened payload, or none when it is not an array of
// URL texts.
std::optional<std::vector<std::string>> opened_urls(std::string_view payload) {
  auto value = json::parse(payload);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const json::Value& item : value->as_array()) {
    if (!item.is_string()) return std::nullopt;
    auto url = url::Url::parse(item.as_string());
    if (!url) return std::nullopt;
    urls.push_back(url->text());
  }
  return urls;
}

}  // namespace

std::expected<std::optional<std::vector<std::string>>, std::string> DeepLinkFacility::get_current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinkFacility::on_opened(std::function<void(std::string_view)> handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::make_shared<std::function<void(std::string_view)>>(std::move(handler)));
}

void DeepLinkFacility::inject_opened(std::string_view payload) const {
  std::vector<std::shared_ptr<std::function<void(std::string_view)>>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  for (const auto& handler : handlers) (*handler)(payload);
}

platform::Plugin deep_link_plugin(std::vector<std::string> args) {
  auto facility = std::make_shared<DeepLinkFacility>();
  platform::Plugin plugin;
  plugin.name = std::string(kDeepLinkPlugin);
  plugin.init = [facility, args = std::move(args)](platform::Shell& shell) {
    shell.states().manage_shared(facility);
    if (args.size() != 2) return;
    auto url = url::Url::parse(args[1]);
    if (!url) return;
    for (const std::string& scheme : schemes_of(shell.context())) {
      if (url->scheme() != scheme) continue;
      {
        std::lock_guard lock(facility->mutex_);
        facility->current_ = std::vector<std::string>{url->text()};
      }
      std::string payload = "[";
      json::append_quoted(payload, url->text());
      payload += "]";
      auto ignored = shell.emit_text_all("deep-link://new-url", payload);
      (void)ignored;
      return;
    }
  };
  plugin.commands.emplace("plugin:deep-link|get_current", [](platform::Shell& shell, const platform::Invocation&) {
    auto facility = shell.states().try_get<DeepLinkFacility>();
    if (!facility) return platform::Answer{true, "null", {}};
    auto current = facility->get_current();
    platform::Answer answer;
    if (!current) return platform::Answer{false, {}, json::Value(current.error())};
    if (!*current) return platform::Answer{true, "null", {}};
    answer.json_text = "[";
    for (std::size_t i = 0; i < (*current)->size(); ++i) {
      if (i > 0) answer.json_text += ',';
      json::append_quoted(answer.json_text, (**current)[i]);
    }
    answer.json_text += "]";
    return answer;
  });
  return plugin;
}

void publish_links(platform::Shell& app, const std::vector<std::string>& texts,
                   const std::filesystem::path& working_folder) {
  auto slot = app.states().try_get<router::PendingDeeplink>();
  if (!slot) return;
  auto emit = [&app](std::string_view event, std::string_view payload) {
    auto ignored = app.emit_text_all(event, payload);
    (void)ignored;
  };
  for (const std::string& text : texts) {
    auto action = deeplink::parse_deeplink_url(text);
    if (!action) continue;
    router::publish_deeplink_action(*slot, emit,
                                    deeplink::to_pending(deeplink::absolute_against(std::move(*action), working_folder)));
  }
}

std::expected<void, std::string> run_startup_deep_links(platform::Shell& app, const std::vector<std::string>& args,
                                                        const std::filesystem::path& working_folder) {
  auto facility = app.states().try_get<DeepLinkFacility>();
  if (!facility) return std::unexpected("state not managed: DeepLinkFacility");
  if (!app.states().try_get<router::PendingDeeplink>()) return std::unexpected("state not managed: PendingDeeplink");
  // 1. The links that started the process.
  auto launch = facility->get_current();
  if (!launch) {
    SLOG_WARN(kTarget, "读取当前 deep link 失败，冷启动 URL 不可用", {"e", logging::Debug{launch.error()}});
  } else if (*launch) {
    publish_links(app, **launch, working_folder);
  }
  // 2. Links the desktop opens later; a payload that is not an array of
  // URLs is dropped without a word.
  facility->on_opened([&app, working_folder](std::string_view payload) {
    auto urls = opened_urls(payload);
    if (urls) publish_links(app, *urls, working_folder);
  });
  // 3. The process's own arguments; the program and its switches give
  // nothing.
  publish_links(app, args, working_folder);
  return {};
}

void on_second_instance(platform::Shell& app, const std::vector<std::string>& args,
                        const std::filesystem::path& working_folder) {
  publish_links(app, args, working_folder);
  router::show_main_window(app);
}

}  // namespace sorvane::setup
