#pragma once
// What the tracking policy is built from, read where each source lives: the
// focus applications from the account's preferences (the counted whitelist
// entries expanded by the app groups), the title and document lists and the
// audio flags from the tracking configuration, and the room the user is in.
// No source holds the room authorisation or reward windows yet: they stay
// absent, as in the default policy.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/assembly/slots.hpp"
#include "feature/config/app_config.hpp"
#include "feature/focus/engine/policy.hpp"
#include "kernel/async/blocking.hpp"

namespace sorvane::config {
class ConfigFile;
}
namespace sorvane::user {
class PreferencesCache;
}

namespace sorvane::focus_assembly {

// The focus applications as the preferences hold them, with the revision
// that changes whenever one of their inputs does.
class WhitelistSource {
 public:
  virtual ~WhitelistSource() = default;
  virtual std::uint64_t revision() const = 0;
  virtual boost::asio::awaitable<focus::TextList> effective_whitelist() = 0;
};
std::shared_ptr<WhitelistSource> whitelist_of(std::shared_ptr<user::PreferencesCache> cache);

// The tracking configuration; none when there is none to read. May block.
using TrackingConfigRead = std::function<std::optional<config::TrackingConfig>()>;

// The configuration file's tracking table, loaded again only when the file
// changed (another size, time or file).
class TrackingConfigFile {
 public:
  explicit TrackingConfigFile(std::shared_ptr<config::ConfigFile> file) : file_(std::move(file)) {}
  std::optional<config::TrackingConfig> read();

 private:
  struct Stamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::shared_ptr<config::ConfigFile> file_;
  std::mutex mutex_;  // the loops of two sessions may overlap at a switch
  std::optional<std::pair<std::optional<Stamp>, config::TrackingConfig>> last_;
};

struct PolicyReaders {
  std::shared_ptr<WhitelistSource> whitelist;           // none: no focus applications
  TrackingConfigRead tracking;                          // none: no tracking configuration
  std::optional<assembly::RoomStampHandle> room;        // none: in no room
  std::optional<async::BlockingPool> blocking;          // for the configuration read
};

// One read of every source; the whitelist is built again only when its
// revision moved.
class PolicyReader {
 public:
  explicit PolicyReader(PolicyReaders readers) : readers_(std::move(readers)) {}
  static boost::asio::awaitable<focus::PolicySources> read(std::shared_ptr<PolicyReader> self,
                                                           std::chrono::seconds idle_threshold);

 private:
  PolicyReaders readers_;
  std::optional<std::pair<std::uint64_t, focus::TextList>> whitelist_;
};

}  // namespace sorvane::focus_assembly
