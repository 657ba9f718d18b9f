#include "feature/user/pinned_rooms/rooms.hpp"

#include <gtest/gtest.h>

namespace sorvane::user {
namespace {

using Strings = std::vector<std::string>;

std::string id(int n) {
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", n, n);
  return buf;
}

TEST(PinnedRooms, SanitisingKeepsTwentyDistinctCanonicalIds) {
  const std::string r = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  const std::string upper = "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B";
  EXPECT_EQ(sanitize_pinned_room_ids({" {" + upper + "}\t", "6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b", "urn:uuid:" + r,
                                      "\xe3\x80\x80" + r, "x", "", "6f1c2a3b 4d5e-4f60-8a7b-9c0d1e2f3a4b",
                                      "00000000-0000-0000-0000-000000000000", "URN:UUID:" + r, "{" + std::string(32, 'a') + "}"}),
            (Strings{r, "00000000-0000-0000-0000-000000000000"}));
  Strings many = {"bad", "worse", "", "x", "y"};
  for (int i = 1; i <= 25; ++i) many.push_back(id(i));
  Strings first20;
  for (int i = 1; i <= 20; ++i) first20.push_back(id(i));
  EXPECT_EQ(sanitize_pinned_room_ids(many), first20);
  EXPECT_EQ(room_ids_to_json({}), "[]");
  EXPECT_EQ(room_ids_to_json({id(1), id(2)}), "[\"" + id(1) + "\",\"" + id(2) + "\"]");
}

TEST(PinnedRooms, ReadingTakesAnyArrayOfStrings) {
  EXPECT_EQ(read_room_ids_json("[\"x\", \"y\"] \n").value(), (Strings{"x", "y"}));
  for (std::string_view bad : {"{}", "[1]", "[\"a\"] x", "", "null", "[\"a\",]"}) {
    EXPECT_FALSE(read_room_ids_json(bad)) << bad;
  }
}

}  // namespace
}  // namespace sorvane::user
