#include "app/assembly/pixelart.hpp"

#include <algorithm>
#include <bit>
#include <tuple>
#include <vector>

#include "app/assembly/context.hpp"
#include "app/assembly/schema.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;

namespace {

struct QueueItem {
  std::string id;
  std::int64_t total = 0;
  std::int64_t filled = 0;
  db::Blob mask;
  std::string state;
};

std::int64_t set_bits(const db::Blob& mask) {
  std::int64_t n = 0;
  for (std::uint8_t b : mask) n += std::popcount(b);
  return n;
}

db::Result<void> repair(db::Connection& c) {
  auto rows = SORVANE_TRY((c.query_all<std::string, std::int64_t, std::int64_t, db::Blob, std::string>(
      "SELECT id, total_pixels, filled_pixels, filled_mask, state FROM pixel_queue_items "
      "ORDER BY position ASC, created_at ASC, id ASC")));
  std::vector<QueueItem> items;
  items.reserve(rows.size());
  for (auto& [id, total, filled, mask, state] : rows) {
    items.push_back({std::move(id), total, filled, std::move(mask), std::move(state)});
  }
  for (QueueItem& item : items) {
    const std::int64_t counted = std::min(set_bits(item.mask), item.total);
    if (counted == item.filled) continue;
    SORVANE_TRY(c.exec("UPDATE pixel_queue_items SET filled_pixels = ?2, filled_mask = ?3, state = ?4 WHERE id = ?1",
                       item.id, counted, item.mask, item.state));
    item.filled = counted;
  }
  bool filling_taken = false;
  for (std::size_t position = 0; position < items.size(); ++position) {
    const QueueItem& item = items[position];
    std::string_view state = "ready_to_mint";
    if (item.filled < item.total) {
      state = filling_taken ? "waiting" : "filling";
      filling_taken = true;
    }
    SORVANE_TRY(c.exec("UPDATE pixel_queue_items SET state = ?2, position = ?3 WHERE id = ?1", item.id, state,
                       static_cast<std::int64_t>(position)));
  }
  return {};
}

}  // namespace

asio::awaitable<db::Result<void>> repair_pixel_queue(const db::Pool& pool) {
  co_return co_await pool.write([](db::Connection& c) { return repair(c); });
}

asio::awaitable<void> assemble_pixelart(const db::Pool& pool, const PixelartStateSlot& slot, PixelartContext context) {
  if (auto created = co_await run_statements(pool, pixelart_statements()); !created) {
    SLOG_WARN(kLogTarget, "pixelart migrate 失败：slot 留 None（创作本地命令 not_ready），不拖死装配",
              {"e", created.error().to_string()});
    co_await slot.clear();
    co_return;
  }
  if (auto repaired = co_await repair_pixel_queue(pool); !repaired) {
    SLOG_WARN(kLogTarget, "pixelart queue_validate 失败（启动修复跳过，不阻断装配）", {"e", repaired.error().to_string()});
  }
  co_await slot.publish(std::move(context));
}

}  // namespace sorvane::assembly
