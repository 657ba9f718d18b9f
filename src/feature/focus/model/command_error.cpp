#include "feature/focus/model/command_error.hpp"

#include "kernel/json/errors.hpp"

namespace sorvane::focus {

CommandError cmd_error_invalid_argument(std::string_view message) {
  return {"invalid_argument", std::string(message)};
}

CommandError cmd_error_focus_db(const FocusDbError& error) { return {"db_error", error.display()}; }

CommandError cmd_error_focus_not_ready() { return {"not_ready", "focus 未就绪（未登录或 KeyManager 未初始化）"}; }

CommandError cmd_error_encryption(const FocusSealError& error) {
  struct Text {
    std::string operator()(const FocusSealError::KeyManager& e) const { return "focus enc: key_manager: " + e.text; }
    std::string operator()(const FocusSealError::Codec& e) const { return "focus enc: codec: " + e.text; }
    std::string operator()(const FocusSealError::Utf8&) const { return "focus enc: plaintext utf8 解码失败"; }
  };
  return {"encryption_error", std::visit(Text{}, error.cause)};
}

namespace {

bool is_code_tag(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

CommandError from_transport(const transport::TransportError& e) {
  if (const auto* rpc = e.rpc()) {
    std::string message = "RPC 失败 code=";
    message += transport::wire_text(rpc->code);
    message += " reason=";
    if (rpc->reason) {
      message += "Some(";
      json::append_debug_quoted(message, *rpc->reason);
      message += ')';
    } else {
      message += "None";
    }
    std::string code = "transport_error";
    if (rpc->reason) code = is_code_tag(*rpc->reason) ? *rpc->reason : "remote_error";
    return {std::move(code), std::move(message)};
  }
  if (const auto* n = e.network()) return {"transport_error", "网络/IO：" + n->text};
  return {"transport_error", "编解码：" + e.codec()->text};
}

}  // namespace

CommandError cmd_error_archived_restore(const ArchivedRestoreError& error) {
  struct Convert {
    CommandError operator()(const FocusDbError& e) const { return cmd_error_focus_db(e); }
    CommandError operator()(const transport::TransportError& e) const { return from_transport(e); }
    CommandError operator()(const ArchivedRestoreError::InvalidResponse& e) const {
      return {"invalid_response", e.text};
    }
    CommandError operator()(const ArchivedRestoreError::InvalidBusinessDate&) const {
      return {"invalid_argument", "business_date 期望有效 YYYY-MM-DD"};
    }
    CommandError operator()(const ArchivedRestoreError::Cancelled&) const { return {"cancelled", "历史记录恢复已取消"}; }
  };
  return std::visit(Convert{}, error.cause);
}

ArchivedRestoreError invalid_history_day_response() {
  return {ArchivedRestoreError::InvalidResponse{"invalid history day response"}};
}

namespace {

std::string_view history_message(std::string_view code) {
  if (code == "network") return "历史数据请求未完成，请稍后重试";
  if (code == "db_error") return "无法读取或保存历史恢复进度";
  if (code == "cancelled") return "历史恢复已停止";
  if (code == "auth_error") return "请登录后继续恢复历史";
  if (code == "invalid_argument") return "请选择最多 366 天、且早于最近 7 天热窗口的有效业务日范围";
  if (code == "history_job_exists") return "请先继续或取消已有的历史恢复任务";
  if (code == "history_job_not_found") return "恢复任务不存在或已被替换";
  return "历史恢复未完成，请稍后重试";
}

}  // namespace

CommandError cmd_error_history_restore(const HistoryRestoreError& error) {
  using K = HistoryRestoreError::Kind;
  std::string code;
  switch (error.kind) {
    case K::invalid_range: code = "invalid_argument"; break;
    case K::job_exists: code = "history_job_exists"; break;
    case K::job_not_found: code = "history_job_not_found"; break;
    case K::cancelled: code = "cancelled"; break;
    case K::database:
    case K::job_database: code = "db_error"; break;
    case K::failure: code = error.code; break;
  }
  std::string message(history_message(code));
  return {std::move(code), std::move(message)};
}

}  // namespace sorvane::focus
