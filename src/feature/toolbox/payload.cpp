#include "feature/toolbox/payload.hpp"

namespace sorvane::toolbox {

std::string serialize_todo_payload(const TodoPayload& p) { return json::encode(p); }
std::string serialize_reminder_payload(const ReminderPayload& p) { return json::encode(p); }
std::string serialize_session_payload(const SessionPayload& p) { return json::encode(p); }

}  // namespace sorvane::toolbox
