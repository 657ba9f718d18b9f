#include <gtest/gtest.h>

#include <string>

#include "kernel/json/args.hpp"
#include "kernel/json/connect_error.hpp"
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

TEST(JsonConnectError, BodyFromTextAndDetailsFromTree) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"code":"unavailable"})", "ok"},
      {R"({"code":"x","message":"m","details":[{"type":"t","value":"v"}],"other":1})", "ok"},
      {R"(["c"])", "ok"},
      {R"({"message":"m"})", "missing field `code` at line 1 column 15"},
      {R"({"code":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"code":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"code":"a","code":"b"})", "duplicate field `code` at line 1 column 18"},
      {R"([])", "invalid length 0, expected struct ConnectErrorBody with 2 elements at line 1 column 2"},
      {R"(["c","m","x"])", "trailing characters at line 1 column 10"},
      {R"("x")", "invalid type: string \"x\", expected struct ConnectErrorBody at line 1 column 3"},
      {R"({"code":"a"} x)", "trailing characters at line 1 column 14"},
      {"<html>", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto r = read_connect_error_body(c.body);
    EXPECT_EQ(r ? "ok" : r.error().text(), c.error) << c.body;
  }
  auto body = read_connect_error_body(R"( {"message":"m","code":"unavailable"} )");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->code, "unavailable");
  EXPECT_EQ(body->message, "m");

  auto details = parse(R"([{"type":"t","value":"v"},{"type":"t","value":"v","debug":null},
                           {"type":"t","value":"v","debug":{"b":[1.5]}},["t","v"],
                           {"type":"t","value":"v","extra":1},["t"]])");
  ASSERT_TRUE(details);
  const Array& d = details->as_array();
  EXPECT_FALSE(from_value<ConnectErrorDetail>(d[0])->debug);
  EXPECT_FALSE(from_value<ConnectErrorDetail>(d[1])->debug);
  EXPECT_EQ(to_text(*from_value<ConnectErrorDetail>(d[2])->debug), R"({"b":[1.5]})");
  EXPECT_TRUE(from_value<ConnectErrorDetail>(d[3]));
  EXPECT_EQ(from_value<ConnectErrorDetail>(d[4]).error().text(),
            "unknown field `extra`, expected one of `type`, `value`, `debug`");
  EXPECT_EQ(from_value<ConnectErrorDetail>(d[5]).error().text(),
            "invalid length 1, expected struct ConnectErrorDetail with 3 elements");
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
