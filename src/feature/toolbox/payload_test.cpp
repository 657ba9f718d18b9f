#include "feature/toolbox/payload.hpp"

#include <gtest/gtest.h>

namespace sorvane::toolbox {
namespace {

TEST(ToolboxPayloads, TodoForm) {
  TodoPayload t{"id1", 1, "Buy milk", false, "i", 10, std::nullopt, std::nullopt};
  const std::string text = serialize_todo_payload(t);
  EXPECT_EQ(text, R"({"id":"id1","schema":1,"title":"Buy milk","is_completed":false,"sort_key":"i",)"
                  R"("created_at_ms":10,"completed_at_ms":null,"archived_at_ms":null})");
  EXPECT_EQ(read_payload<TodoPayload>(text), t);
  auto sparse = read_payload<TodoPayload>(R"({"title":"x"})");
  ASSERT_TRUE(sparse);
  EXPECT_FALSE(sparse->id);
  for (std::string_view bad : {R"({"title":"a","title":"b"})", R"({"is_completed":"true"})", R"({"title":"a"} x)",
                               R"({"schema":-1})", "[1"}) {
    EXPECT_FALSE(read_payload<TodoPayload>(bad)) << bad;
  }
}

TEST(ToolboxPayloads, ReminderForm) {
  ReminderPayload r{"r1", 1, "Water", "Drink", 5};
  EXPECT_EQ(serialize_reminder_payload(r),
            R"({"id":"r1","schema":1,"name":"Water","message":"Drink","created_at_ms":5})");
  auto no_id = read_payload<ReminderPayload>(R"({"schema":1,"name":"n","message":"m","created_at_ms":1})");
  ASSERT_TRUE(no_id);
  EXPECT_FALSE(no_id->id);
  EXPECT_FALSE(read_payload<ReminderPayload>(R"({"id":"a","id":"b","schema":1,"name":"n","message":"m","created_at_ms":1})"));
}

TEST(ToolboxPayloads, SessionFormLeavesOutAnEmptyTagAndNoPauses) {
  SessionPayload s;
  s.id = "s1";
  s.schema = 1;
  s.label = "Deep work";
  s.duration_minutes = 25;
  EXPECT_EQ(serialize_session_payload(s),
            R"({"id":"s1","schema":1,"label":"Deep work","preset_name":null,"duration_minutes":25,"elapsed_seconds":0,)"
            R"("focused_seconds":0,"started_at_ms":0,"completed_at_ms":0})");
  s.tag_id = "t";
  s.pauses = {{1, 2}};
  const std::string text = serialize_session_payload(s);
  EXPECT_NE(text.find(R"("completed_at_ms":0,"tag_id":"t","pauses":[[1,2]]})"), std::string::npos) << text;
  EXPECT_EQ(read_payload<SessionPayload>(text), s);
  // The other writers' form: a null tag and no pauses.
  auto other = read_payload<SessionPayload>(R"({"id":"s1","tag_id":null,"label":"x"})");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->tag_id);
  EXPECT_TRUE(other->pauses.empty());
  EXPECT_FALSE(read_payload<SessionPayload>(R"({"pauses":[[1,2,3]]})"));
}

}  // namespace
}  // namespace sorvane::toolbox
