#pragma once
// Links at start-up and later: the shell's deep-link facility (the link the
// process was started with, and the links the desktop opens while it runs),
// the links among the process's own arguments, and those a later start
// hands over. Every text goes through the deep-link parser; what it turns
// into an action becomes the pending action and is announced to the pages.

#include "platform/shell/shell.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::setup {

inline constexpr std::string_view kDeepLinkPlugin = "deep-link";

// The shell's deep-link facility; a process state the plug-in registers.
class DeepLinkFacility {
 public:
  // The links the process was started with: none, or the one link the
  // plug-in took from the command line.
  std::expected<std::optional<std::vector<std::string>>, std::string> get_current() const;
  // Handlers of the URL-opened notification (payload: a JSON array of URLs).
  void on_opened(std::function<void(std::string_view payload)> handler);
  // The desktop opened URLs: hands the payload to every handler.
  void inject_opened(std::string_view payload) const;

 private:
  friend platform::Plugin deep_link_plugin(std::vector<std::string> args);
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
  std::vector<std::shared_ptr<std::function<void(std::string_view)>>> handlers_;
};

// Takes the link only when the command line holds exactly one argument after
// the program and it is a URL of a scheme the context lists; announces it as
// "deep-link://new-url". Offers "plugin:deep-link|get_current".
platform::Plugin deep_link_plugin(std::vector<std::string> args);

// Parses each text in order and publishes every action; a relative document
// path is made absolute against `working_folder`.
void publish_links(platform::Shell& app, const std::vector<std::string>& texts,
                   const std::filesystem::path& working_folder);

// The start-up step: the launch links, a handler for later ones, then the
// process's own arguments. Fails when the facility or the pending slot is
// missing (a broken start-up invariant).
std::expected<void, std::string> run_startup_deep_links(platform::Shell& app, const std::vector<std::string>& args,
                                                        const std::filesystem::path& working_folder);

// A later start's hand-off: its links, then the main window comes up.
void on_second_instance(platform::Shell& app, const std::vector<std::string>& args,
                        const std::filesystem::path& working_folder);

}  // namespace sorvane::setup
