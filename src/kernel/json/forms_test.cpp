#include <gtest/gtest.h>

#include <string>

#include "kernel/json/args.hpp"
#include "kernel/json/debug.hpp"

namespace sorvane::json {
namespace forms {

struct NotesIdArgs {
  std::string id;
};
constexpr auto json_form(Tag<NotesIdArgs>) { return record<NotesIdArgs>("NotesIdArgs", field<&NotesIdArgs::id>("id")); }

}  // namespace forms

namespace {

using forms::NotesIdArgs;

template <class T>
std::string arg_error(const Value* args, std::string_view command, std::string_view key) {
  auto r = read_arg<T>(args, command, key);
  return r ? "ok" : r.error().text();
}

TEST(JsonArgs, WrapperTexts) {
  struct Case {
    const char* args;  // null: a raw byte payload
    std::string error;
  };
  const std::string prefix = "invalid args `args` for command `notes_delete`: ";
  const Case cases[] = {
      {R"({"args":{"id":"n1"}})", "ok"},
      {R"({"args":["n1"]})", "ok"},
      {R"({"args":{"id":"n1","foo":1}})", "ok"},
      {R"({"args":{}})", prefix + "missing field `id`"},
      {R"({})", prefix + "command notes_delete missing required key args"},
      {R"([{"args":{"id":"n1"}}])", prefix + "command notes_delete missing required key args"},
      {nullptr, prefix + "command notes_delete expected a value for key args but the IPC call used a bytes payload"},
      {R"({"args":"abc"})", prefix + "invalid type: string \"abc\", expected struct NotesIdArgs"},
      {R"({"args":null})", prefix + "invalid type: null, expected struct NotesIdArgs"},
      {R"({"args":{"id":5}})", prefix + "invalid type: integer `5`, expected a string"},
      {R"({"args":{"id":null}})", prefix + "invalid type: null, expected a string"},
      {R"({"args":{"Id":"n1"}})", prefix + "missing field `id`"},
  };
  for (const Case& c : cases) {
    std::optional<Value> args;
    if (c.args) args = *parse(c.args);
    EXPECT_EQ(arg_error<NotesIdArgs>(args ? &*args : nullptr, "notes_delete", "args"), c.error)
        << (c.args ? c.args : "bytes");
  }

  Value empty = *parse("{}");
  EXPECT_EQ(arg_error<std::string>(&empty, "toolbox_config_get", "expectedUserId"),
            "invalid args `expectedUserId` for command `toolbox_config_get`: command toolbox_config_get missing "
            "required key expectedUserId");
  EXPECT_EQ(arg_error<std::string>(&empty, "c", ""),
            "invalid args `` for command `c`: command c has an argument with no name with a non-optional value");

  Value scalars = *parse(R"({"opacity":1,"topmost":"yes","locale":"zh-CN"})");
  EXPECT_EQ(*read_arg<double>(scalars, "appearance_set_opacity", "opacity"), 1.0);
  EXPECT_EQ(*read_arg<std::string>(scalars, "appearance_set_locale", "locale"), "zh-CN");
  EXPECT_EQ(arg_error<bool>(&scalars, "floating_set_topmost", "topmost"),
            "invalid args `topmost` for command `floating_set_topmost`: invalid type: string \"yes\", expected a "
            "boolean");
}

TEST(JsonArgs, OptionalArguments) {
  Value args = *parse(R"({"a":null,"b":{"id":"x"},"c":5})");
  EXPECT_EQ(*read_optional_arg<NotesIdArgs>(args, "cmd", "a"), std::nullopt);
  EXPECT_EQ(*read_optional_arg<NotesIdArgs>(args, "cmd", "missing"), std::nullopt);
  auto b = read_optional_arg<NotesIdArgs>(args, "cmd", "b");
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->id, "x");
  auto c = read_optional_arg<NotesIdArgs>(args, "cmd", "c");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "invalid args `c` for command `cmd`: invalid type: integer `5`, expected struct NotesIdArgs");
  EXPECT_FALSE(read_optional_arg<NotesIdArgs>(nullptr, "cmd", "a"));
}

TEST(JsonDebug, Forms) {
  EXPECT_EQ(debug_tuple("InvalidUuid", debug_quote("a\"b\\c")), R"(InvalidUuid("a\"b\\c"))");
  EXPECT_EQ(DebugStruct("Encryption").finish(), "Encryption");
  EXPECT_EQ(DebugStruct("RemoteRelease").text("version", "1.0.0").field("notes", "None").finish(),
            R"(RemoteRelease { version: "1.0.0", notes: None })");
  EXPECT_EQ(debug_tuple("Database", debug_tuple("Sqlite", debug_quote("busy"))), R"(Database(Sqlite("busy")))");
}

}  // namespace
}  // namespace sorvane::json
