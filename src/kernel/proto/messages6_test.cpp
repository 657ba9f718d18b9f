// Wire vectors of the room, social, picture, blueprint, community, feedback and
// notification messages, and the wire edge cases of the records that their
// replies nest. Each table is checked against the generated codecs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "kernel/proto/body.hpp"
#include "kernel/proto/codec.hpp"
#include "kernel/proto/test_hex.hpp"
#include "sorvane/v1/account_closure_service.pb.hpp"
#include "sorvane/v1/app_icon_service.pb.hpp"
#include "sorvane/v1/avatar_service.pb.hpp"
#include "sorvane/v1/blueprint_service.pb.hpp"
#include "sorvane/v1/calendar_service.pb.hpp"
#include "sorvane/v1/campaign_service.pb.hpp"
#include "sorvane/v1/catalog_service.pb.hpp"
#include "sorvane/v1/commission_progress_service.pb.hpp"
#include "sorvane/v1/community_service.pb.hpp"
#include "sorvane/v1/creative_seat_service.pb.hpp"
#include "sorvane/v1/data_export_service.pb.hpp"
#include "sorvane/v1/feedback_service.pb.hpp"
#include "sorvane/v1/friend_service.pb.hpp"
#include "sorvane/v1/notification_service.pb.hpp"
#include "sorvane/v1/referral_service.pb.hpp"
#include "sorvane/v1/room_scene_service.pb.hpp"
#include "sorvane/v1/room_service.pb.hpp"
#include "sorvane/v1/safety_service.pb.hpp"
#include "sorvane/v1/social_service.pb.hpp"
#include "sorvane/v1/user_service.pb.hpp"

namespace sorvane::v1 {
namespace {

using proto::Bytes;
using proto::Timestamp;
using proto::testing::hex;
using proto::testing::encoding;
using proto::testing::expect_encodings;
using proto::testing::to_hex;

// ---- table helpers ----


// A reply body and what it must decode to. `check` returns "" when the body
// decodes as expected and a description of the difference otherwise.
struct DecodeCase {
  std::string name;
  std::function<std::string()> check;
};

template <class T>
DecodeCase reads(std::string name, std::string_view body, T expected) {
  return {std::move(name), [bytes = hex(body), expected = std::move(expected)]() -> std::string {
            auto got = proto::decode<T>(bytes);
            if (!got) return got.error().to_string();
            if (*got == expected) return "";
            // Re-encoding shows the difference, presence included.
            return "decoded as " + to_hex(proto::encode(*got).value()) + ", expected " + to_hex(proto::encode(expected).value());
          }};
}

// A reply body that must fail with exactly this text after the common prefix.
template <class T>
DecodeCase fails(std::string name, std::string_view body, std::string text) {
  return {std::move(name), [bytes = hex(body), text = std::move(text)]() -> std::string {
            auto got = proto::decode<T>(bytes);
            if (got) return "decoded without error";
            std::string s = got.error().to_string();
            return s == "failed to decode Protobuf message: " + text ? "" : s;
          }};
}

void expect_decodings(std::initializer_list<DecodeCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(c.check(), "") << c.name;
}

template <class Variant, std::size_t I>
Variant member(std::string text) {
  return Variant{std::in_place_index<I>, std::move(text)};
}

CommunityPostContent content_with(decltype(CommunityPostContent::board_fields) member) {
  CommunityPostContent c;
  c.board_fields = std::move(member);
  return c;
}

CommunityPost post_with(decltype(CommunityPost::board_fields) member) {
  CommunityPost p;
  p.board_fields = std::move(member);
  return p;
}

// ---- rooms ----

TEST(RoomRequests, ExactBytes) {
  using Quick = RoomQuickPhrase;
  expect_encodings({
      // Directory and membership.
      encoding("directory page with nothing chosen", ListRoomsRequest{}, ""),
      encoding("sorted by most online", ListRoomsRequest{.sort = RoomSort::ROOM_SORT_MOST_ONLINE}, "30 03"),
      encoding("update that only closes the room", UpdateRoomRequest{.room_id = "r", .is_open = false},
               "0A 01 72 3A 00"),
      encoding("update that only opens the room", UpdateRoomRequest{.room_id = "r", .is_open = true},
               "0A 01 72 3A 02 08 01"),
      encoding("update that clears the password",
               UpdateRoomRequest{.room_id = "r", .password = RoomPasswordChange{.op = RoomPasswordOp::ROOM_PASSWORD_OP_CLEAR}},
               "0A 01 72 32 02 08 03"),
      encoding("update writes 1 to 7, then 9 and 10",
               UpdateRoomRequest{.room_id = "r",
                                 .name = "n",
                                 .description = "d",
                                 .max_members = 8,
                                 .category = "c",
                                 .password = RoomPasswordChange{.op = RoomPasswordOp::ROOM_PASSWORD_OP_SET, .value = "p"},
                                 .is_open = true,
                                 .seat_mode = SeatMode::SEAT_MODE_ONLINE,
                                 .allow_custom_messages = false},
               "0A 01 72 12 01 6E 1A 01 64 20 08 2A 01 63 32 05 08 02 12 01 70 3A 02 08 01 48 02 52 00"),
      encoding("join by code with a password", JoinRoomRequest{.room_code = "ABC", .password = "pw"},
               "0A 03 41 42 43 12 02 70 77"),
      encoding("join by code without a password", JoinRoomRequest{.room_code = "ABC"}, "0A 03 41 42 43"),
      // Presence, focus and quota.
      encoding("afk status: fields 1, 2 and 4",
               PublishFocusStatusRequest{.room_id = "r", .status = RoomFocusStatus::ROOM_FOCUS_STATUS_AFK, .today_focus_seconds = 60},
               "0A 01 72 10 03 20 3C"),
      encoding("no focus time today writes no field 4",
               PublishFocusStatusRequest{.room_id = "r", .status = RoomFocusStatus::ROOM_FOCUS_STATUS_FOCUSING, .current_app = "a"},
               "0A 01 72 10 01 1A 01 61"),
      encoding("span from 1969-12-31T23:59:59.500Z",
               SubmitRoomFocusEvidenceRequest{
                   .device_id = "d",
                   .items = {RoomFocusEvidenceItem{.started_at = Timestamp{-1, 500'000'000}, .ended_at = Timestamp{}}}},
               "0A 01 64 12 15 1A 11 08 FF FF FF FF FF FF FF FF FF 01 10 80 CA B5 EE 01 22 00"),
      encoding("viewport of a page that shows nobody", UpdateRoomViewportRequest{.room_id = "r", .conn_id = "c", .seq = 1},
               "0A 01 72 12 01 63 20 01"),
      // Invites and moderation.
      encoding("invite with max_uses 0", CreateInviteRequest{.room_id = "r"}, "0A 01 72"),
      encoding("negative max_uses is passed on sign-extended", CreateInviteRequest{.room_id = "r", .max_uses = -1},
               "0A 01 72 10 FF FF FF FF FF FF FF FF FF 01"),
      encoding("decline", RespondRoomInviteRequestRequest{.request_id = "q", .decision = RoomInviteDecision::ROOM_INVITE_DECISION_DECLINE},
               "0A 01 71 10 02"),
      encoding("invite", RespondRoomInviteRequestRequest{.request_id = "q", .decision = RoomInviteDecision::ROOM_INVITE_DECISION_INVITE},
               "0A 01 71 10 01"),
      encoding("ban without a reason", BanMemberRequest{.room_id = "r", .target_user_id = "u"}, "0A 01 72 12 01 75"),
      // Goals and ranking.
      encoding("week ranking two weeks back",
               GetRankingRequest{.room_id = "r", .period = RankingPeriod::RANKING_PERIOD_WEEK, .periods_ago = 2},
               "0A 01 72 10 04 18 02"),
      encoding("ranking of the current day", GetRankingRequest{.room_id = "r", .period = RankingPeriod::RANKING_PERIOD_TODAY},
               "0A 01 72 10 01"),
      encoding("periods_ago is zero-extended",
               GetRankingRequest{.period = RankingPeriod::RANKING_PERIOD_TODAY, .periods_ago = 0xFFFFFFFFu},
               "10 01 18 FF FF FF FF 0F"),
      encoding("goal without the persistent flag", UpsertGoalRequest{.room_id = "r", .title = "t"}, "0A 01 72 12 01 74"),
      // Interactions.
      encoding("reaction heart: fields 1, 2, 4 and 6",
               SendRoomInteractionRequest{.room_id = "r",
                                          .kind = RoomInteractionKind::ROOM_INTERACTION_KIND_REACTION,
                                          .reaction = RoomReaction::ROOM_REACTION_HEART,
                                          .client_request_id = "c"},
               "0A 01 72 10 02 20 03 32 01 63"),
      encoding("quick phrase v1_slacking_10 is 31",
               SendRoomInteractionRequest{.room_id = "r",
                                          .kind = RoomInteractionKind::ROOM_INTERACTION_KIND_QUICK_PHRASE,
                                          .quick_phrase = Quick::ROOM_QUICK_PHRASE_V1_SLACKING_10,
                                          .client_request_id = "c"},
               "0A 01 72 10 01 18 1F 32 01 63"),
      encoding("quick phrase v1_daily_1 is 32",
               SendRoomInteractionRequest{.room_id = "r",
                                          .kind = RoomInteractionKind::ROOM_INTERACTION_KIND_QUICK_PHRASE,
                                          .quick_phrase = Quick::ROOM_QUICK_PHRASE_V1_DAILY_1,
                                          .client_request_id = "c"},
               "0A 01 72 10 01 18 20 32 01 63"),
      encoding("nudge: fields 1, 2, 5 and 6",
               SendRoomInteractionRequest{.room_id = "r",
                                          .kind = RoomInteractionKind::ROOM_INTERACTION_KIND_NUDGE,
                                          .target_user_id = "u",
                                          .client_request_id = "c"},
               "0A 01 72 10 03 2A 01 75 32 01 63"),
      encoding("unmute writes field 1 only", SetRoomInteractionMuteRequest{.muted_user_id = "u"}, "0A 01 75"),
  });
  static_assert(Quick::ROOM_QUICK_PHRASE_V1_HARDWORK_15 == 21 && Quick::ROOM_QUICK_PHRASE_V1_DAILY_11 == 42);
}

TEST(RoomReplies, PresenceMergeAndSkipping) {
  const std::string skip_every_wire_type = "18 05 1A 01 61 1D 00 00 00 00 19 00 00 00 00 00 00 00 00 1B 08 01 1C";
  expect_decodings({
      reads("membership of no room", "", GetMyMembershipResponse{}),
      reads("rooms in body order", "0A 03 22 01 61 0A 03 22 01 62 0A 03 22 01 63",
            ListRoomsResponse{.rooms = {RoomView{.name = "a"}, RoomView{.name = "b"}, RoomView{.name = "c"}}}),
      reads("zero-length room: defaults, free text not given", "0A 00", ListRoomsResponse{.rooms = {RoomView{}}}),
      reads("free text sent as false stays false", "0A 03 A0 01 00",
            ListRoomsResponse{.rooms = {RoomView{.allow_custom_messages = false}}}),
      reads("two previews of one user are both kept", "0A 0A 72 03 0A 01 75 72 03 0A 01 75",
            ListRoomsResponse{.rooms = {RoomView{.preview_members = {RoomMemberPreview{.user_id = "u"},
                                                                     RoomMemberPreview{.user_id = "u"}}}}}),
      reads("field 21 of a room and 4 of a preview are skipped", "0A 0C A8 01 05 72 05 0A 01 75 20 01 38 08",
            ListRoomsResponse{.rooms = {RoomView{.max_members = 8, .preview_members = {RoomMemberPreview{.user_id = "u"}}}}}),
      reads("a repeated created_at merges: later nanos alone", "0A 0A 6A 04 08 01 10 02 6A 02 10 05",
            CreateRoomResponse{.room = RoomView{.created_at = Timestamp{1, 5}}}),
      reads("no evidence verdicts", "", SubmitRoomFocusEvidenceResponse{}),
      reads("already pending without a request", "10 01", RequestRoomInviteResponse{.already_pending = true}),
      reads("bans without field 2 are the last page", "0A 03 0A 01 72",
            ListRoomBansResponse{.bans = {RoomBanView{.room_id = "r"}}}),
      reads("stats skip field 3 of every wire type", "10 02 " + skip_every_wire_type,
            GetRoomStatsResponse{.member_count = 2}),
      reads("heat-map cell without field 4, field 3 skipped", "2A 06 08 01 18 07 10 02",
            GetRoomStatsResponse{.heatmap = {HeatmapCell{.day_of_week = 1, .hour_of_day = 2}}}),
      reads("a nudge in the history still decodes", "0A 05 10 03 42 01 75",
            ListRoomInteractionHistoryResponse{.interactions = {RoomInteractionView{
                .kind = RoomInteractionKind::ROOM_INTERACTION_KIND_NUDGE, .target_user_id = "u"}}}),
  });
}

// ---- social ----

TEST(SocialRequests, ExactBytes) {
  expect_encodings({
      encoding("settings with nothing set", UpdateSocialSettingsRequest{}, ""),
      encoding("only join_league false", UpdateSocialSettingsRequest{.join_league = false}, "1A 00"),
      encoding("only show_on_leaderboard true", UpdateSocialSettingsRequest{.show_on_leaderboard = true}, "0A 02 08 01"),
      encoding("present empty focus_visibility", UpdateSocialSettingsRequest{.focus_visibility = ""}, "12 00"),
      encoding("settings in the order 1, 2, 3, 5",
               UpdateSocialSettingsRequest{
                   .show_on_leaderboard = false, .focus_visibility = "f", .join_league = true, .allow_beg_whip = false},
               "0A 00 12 03 0A 01 66 1A 02 08 01 2A 00"),
      encoding("ordinary profile read", GetPublicProfileRequest{.user_id = "u"}, "0A 01 75"),
      encoding("friend preview without a user id",
               GetPublicProfileRequest{.preview_as = ProfilePreviewAs::PROFILE_PREVIEW_AS_FRIEND}, "10 02"),
      encoding("empty showcase", SetShowcaseRequest{}, ""),
      encoding("showcase with an empty id", SetShowcaseRequest{.artwork_ids = {""}}, "0A 00"),
      encoding("general board by day",
               GetLeaderboardRequest{.board = LeaderboardBoard::LEADERBOARD_BOARD_GENERAL,
                                     .period = LeaderboardPeriod::LEADERBOARD_PERIOD_DAY},
               "08 01 18 01"),
      encoding("achievements seen as of the epoch", MarkAchievementsSeenRequest{.as_of = Timestamp{}}, "0A 00"),
      encoding("achievements seen without a time", MarkAchievementsSeenRequest{}, ""),
      encoding("like with an empty user id", LikeUserRequest{}, ""),
      encoding("one empty day", UploadPublicFocusAppDaysRequest{.days = {PublicFocusAppDay{}}}, "12 00"),
      encoding("an empty app entry is still written",
               UploadPublicFocusAppDaysRequest{.days = {PublicFocusAppDay{.apps = {AppFocusEntry{}}}}}, "12 02 12 00"),
  });
}

TEST(SocialReplies, PresenceAndRepeats) {
  expect_decodings({
      reads("empty profile: today_seconds and the seat absent", "", GetPublicProfileResponse{}),
      reads("today_seconds present with 0", "88 01 00", GetPublicProfileResponse{.today_seconds = 0}),
      reads("a later today_seconds replaces the first", "88 01 00 88 01 05 90 01 00",
            GetPublicProfileResponse{.today_seconds = 5, .seven_day_seconds = 0}),
      reads("percentile is a little-endian double", "21 00 00 00 00 00 00 E0 3F", MyRanking{.percentile = 0.5}),
      reads("packed opt-out reasons", "7A 02 01 03", GetMyLeagueResponse{.opt_out_reasons = {1, 3}}),
      reads("unpacked opt-out reasons", "78 01 78 03", GetMyLeagueResponse{.opt_out_reasons = {1, 3}}),
      reads("beg reply without an outcome", "08 01", BegUserResponse{.already_today = true}),
      reads("avatar reply without a user", "", UploadAvatarResponse{}),
  });
}

// ---- scenes and creative seats ----

TEST(PictureRequests, ExactBytes) {
  expect_encodings({
      encoding("scene save without pixels or a blueprint omits 9 and 13",
               SaveRoomSceneRequest{.room_id = "r",
                                    .draft_id = "d",
                                    .expected_revision = 3,
                                    .palette_id = "ocean",
                                    .fit = ImageFit::IMAGE_FIT_CONTAIN,
                                    .position_x = 50,
                                    .position_y = 50,
                                    .zoom_percent = 100,
                                    .background_action = BackgroundAction::BACKGROUND_ACTION_KEEP},
               "0A 01 72 12 01 64 18 03 22 05 6F 63 65 61 6E 28 01 30 32 38 32 40 64 58 01"),
      encoding("seat save with position_x 0 omits field 5",
               SaveMyCreativeSeatRequest{.draft_id = "d",
                                         .fit = ImageFit::IMAGE_FIT_CONTAIN,
                                         .zoom_percent = 100,
                                         .background_action = BackgroundAction::BACKGROUND_ACTION_KEEP},
               "0A 01 64 20 01 38 64 50 01"),
      encoding("fit is sign-extended", SaveMyCreativeSeatRequest{.fit = -1}, "20 FF FF FF FF FF FF FF FF FF 01"),
      encoding("positions and zoom are zero-extended",
               SaveMyCreativeSeatRequest{.position_x = 0xFFFFFFFFu, .position_y = 0xFFFFFFFFu, .zoom_percent = 0xFFFFFFFFu},
               "28 FF FF FF FF 0F 30 FF FF FF FF 0F 38 FF FF FF FF 0F"),
  });
}

TEST(PictureReplies, PresenceMergeAndSkipping) {
  expect_decodings({
      reads("scene reply without a scene", "", GetRoomSceneResponse{}),
      reads("blueprint source given twice merges", "0A 0B 92 01 02 08 01 92 01 03 12 01 62",
            GetRoomSceneResponse{.scene = RoomScene{.blueprint_source = RoomSceneBlueprintSource{
                                                        .state = BlueprintSourceState::BLUEPRINT_SOURCE_STATE_AVAILABLE,
                                                        .blueprint_id = "b"}}}),
      reads("an unavailable source carrying an id still decodes", "0A 08 92 01 05 08 02 12 01 62",
            GetRoomSceneResponse{.scene = RoomScene{.blueprint_source = RoomSceneBlueprintSource{
                                                        .state = BlueprintSourceState::BLUEPRINT_SOURCE_STATE_UNAVAILABLE,
                                                        .blueprint_id = "b"}}}),
      reads("seat entries in body order; missing honors stay absent", "0A 03 0A 01 61 0A 05 0A 01 62 22 00 10 3C",
            GetRoomCreativeSeatsResponse{
                .entries = {RoomCreativeSeatEntry{.user_id = "a"}, RoomCreativeSeatEntry{.user_id = "b", .honors = ProfileHonors{}}},
                .max_age_seconds = 60}),
      reads("zero-length seat: defaults and no updated_at", "0A 00", GetMyCreativeSeatResponse{.seat = CreativeSeat{}}),
      reads("seat field 20 is skipped", "0A 06 A0 01 01 1A 01 6F",
            GetMyCreativeSeatResponse{.seat = CreativeSeat{.palette_id = "o"}}),
  });
}

// ---- blueprints and artworks ----

TEST(BlueprintRequests, ExactBytes) {
  using Mint = decltype(MintArtworkRequest::source);
  using Item = decltype(ArtworkQueueItemInput::source);
  expect_encodings({
      encoding("market page 0 writes only the page size", ListMarketBlueprintsRequest{.page_size = 20}, "10 14"),
      encoding("market request of defaults", ListMarketBlueprintsRequest{}, ""),
      encoding("delist only", UpdateBlueprintRequest{.blueprint_id = "b", .status = BlueprintStatus::BLUEPRINT_STATUS_DELISTED},
               "0A 01 62 28 02"),
      encoding("spatial display off", UpdateBlueprintRequest{.spatial_display_enabled = false}, "32 00"),
      encoding("present wrappers holding defaults, and true",
               UpdateBlueprintRequest{
                   .blueprint_id = "b", .title = "", .description = "", .price_gems = 0, .spatial_display_enabled = true},
               "0A 01 62 12 00 1A 00 22 00 32 02 08 01"),
      encoding("free purchase writes field 1 only", PurchaseBlueprintRequest{.blueprint_id = "b"}, "0A 01 62"),
      encoding("mint from a blueprint: field 2, never 3",
               MintArtworkRequest{.mint_id = "m", .source = member<Mint, MintArtworkRequest::kSourceBlueprintId>("b"), .title = "t"},
               "0A 01 6D 12 01 62 22 01 74"),
      encoding("mint a picture: field 3, never 2",
               MintArtworkRequest{.mint_id = "m", .source = member<Mint, MintArtworkRequest::kCanvasJson>("{}"), .title = "t"},
               "0A 01 6D 1A 02 7B 7D 22 01 74"),
      encoding("present empty reservation id", MintArtworkRequest{.reservation_id = ""}, "3A 00"),
      encoding("project item with an empty canvas",
               ArtworkQueueItemInput{.source = member<Item, ArtworkQueueItemInput::kCanvasJson>("")}, "2A 00"),
      encoding("sync of an empty queue", SyncArtworkQueueRequest{.request_id = "q", .device_id = "d"}, "0A 01 71 12 01 64"),
      encoding("sync with a base revision",
               SyncArtworkQueueRequest{.request_id = "q", .device_id = "d", .base_device_revision = 5},
               "0A 01 71 12 01 64 20 05"),
      encoding("an item of defaults without a source", SyncArtworkQueueRequest{.items = {ArtworkQueueItemInput{}}}, "1A 00"),
  });
}

TEST(BlueprintReplies, PresenceMergeAndSkipping) {
  expect_decodings({
      reads("favourited ids in body order", "1A 01 61 1A 01 62 1A 01 63",
            ListMarketBlueprintsResponse{.favorited_ids = {"a", "b", "c"}}),
      reads("card field 15 of every wire type is skipped", "0A 0A 78 01 7A 01 61 7B 7C 12 01 74",
            ListMyBlueprintsResponse{.blueprints = {BlueprintCard{.title = "t"}}}),
      reads("no next_page_token on the last page", "10 03", ListSpatialDisplayBlueprintsResponse{.total_count = 3}),
      reads("detail without a card keeps its flags", "0A 04 18 01 28 01",
            GetBlueprintResponse{.blueprint = BlueprintDetail{.is_purchased = true, .is_mine = true}}),
      reads("two cards in one detail merge", "0A 09 0A 03 12 01 74 0A 02 18 10",
            GetBlueprintResponse{.blueprint = BlueprintDetail{.card = BlueprintCard{.title = "t", .width = 16}}}),
      reads("favourite reply with an empty body", "", ToggleFavoriteResponse{}),
      reads("report reply with a well-formed body", "08 01 12 02 61 62", ReportBlueprintResponse{}),
      reads("two reservations and no wallet", "0A 03 0A 01 61 0A 03 0A 01 62 18 07",
            SyncArtworkQueueResponse{.reservations = {ArtworkQueueReservationView{.reservation_id = "a"},
                                                      ArtworkQueueReservationView{.reservation_id = "b"}},
                                     .device_revision = 7}),
      reads("artwork with only id and minted_at", "0A 09 0A 01 61 5A 04 08 01 10 02",
            ListMyArtworksResponse{.artworks = {ArtworkView{.id = "a", .minted_at = Timestamp{1, 2}}}}),
      reads("reservation field 16 is skipped", "0A 06 80 01 01 0A 01 72",
            FundArtworkQueueItemResponse{.reservation = ArtworkQueueReservationView{.reservation_id = "r"}}),
  });
  // The shared empty-reply decoder takes the same bodies.
  EXPECT_TRUE(proto::decode_empty_reply(hex("08 01 12 02 61 62")).has_value());
  EXPECT_FALSE(proto::decode_empty_reply(hex("08")).has_value());
}

// ---- community ----

TEST(CommunityRequests, ExactBytes) {
  using Target = decltype(CommunityServiceSetLikeRequest::target);
  using WhipTarget = decltype(CommunityServiceWhipRequest::target);
  expect_encodings({
      encoding("every board, latest first", ListPostsRequest{.sort = CommunityPostSort::COMMUNITY_POST_SORT_LATEST}, "48 01"),
      encoding("closed present and false", ListPostsRequest{.closed = false}, "10 00"),
      encoding("price filter with only max_yuan 0", ListPostsRequest{.price = CommunityMoneyRange{.max_yuan = 0}},
               "22 02 10 00"),
      encoding("a present bound is sign-extended", ListPostsRequest{.price = CommunityMoneyRange{.min_yuan = -1}},
               "22 0B 08 FF FF FF FF FF FF FF FF FF 01"),
      encoding("work content with nothing else", content_with(CommunityWorkFields{}), "6A 00"),
      encoding("content commission is field 10", content_with(CommunityCommissionFields{.slots = 1}), "52 02 28 01"),
      encoding("content offer is field 11 with a present empty contact",
               content_with(CommunityOfferFields{.contact = ""}), "5A 02 32 00"),
      encoding("content buddy is field 12", content_with(CommunityBuddyFields{}), "62 00"),
      encoding("gem cost is zero-extended",
               CreatePostRequest{.board = CommunityBoard::COMMUNITY_BOARD_WORK,
                                 .content = content_with(CommunityWorkFields{}),
                                 .accepted_gem_cost = 0xFFFFFFFFu},
               "08 04 1A 02 6A 00 28 FF FF FF FF 0F"),
      encoding("unlike a comment: the target alone",
               CommunityServiceSetLikeRequest{.target = member<Target, CommunityServiceSetLikeRequest::kCommentId>("c")},
               "12 01 63"),
      encoding("a set target is written even when empty",
               CommunityServiceSetLikeRequest{.target = member<Target, CommunityServiceSetLikeRequest::kPostId>(""), .liked = true},
               "0A 00 18 01"),
      encoding("whip a post", CommunityServiceWhipRequest{.target = member<WhipTarget, CommunityServiceWhipRequest::kPostId>("p")},
               "0A 01 70"),
      encoding("comment on the post itself with one image and no text",
               CommunityServiceCreateCommentRequest{.post_id = "p", .image_ids = {"i"}}, "0A 01 70 2A 01 69"),
      encoding("withdraw the creation record", CommunityServiceSetCreationRecordPublishedRequest{}, ""),
      encoding("publish the creation record", CommunityServiceSetCreationRecordPublishedRequest{.published = true}, "08 01"),
      encoding("a day without apps",
               CommunityServiceUploadCreationRecordDaysRequest{.days = {CreationRecordDay{.biz_date = "2024-01-01"}}},
               "12 0C 0A 0A 32 30 32 34 2D 30 31 2D 30 31"),
      encoding("an app with 0 seconds omits field 3",
               CommunityServiceUploadCreationRecordDaysRequest{
                   .days = {CreationRecordDay{.biz_date = "d", .apps = {CreationRecordApp{.app_key = "k"}}}}},
               "12 08 0A 01 64 12 03 0A 01 6B"),
      encoding("applications without a status filter", CommunityServiceListApplicationsRequest{.post_id = "p"}, "0A 01 70"),
      encoding("pending applications",
               CommunityServiceListApplicationsRequest{
                   .post_id = "p", .status = CommunityApplicationStatus::COMMUNITY_APPLICATION_STATUS_PENDING},
               "0A 01 70 10 01"),
      encoding("decline an application",
               CommunityServiceDecideApplicationRequest{
                   .application_id = "a", .decision = CommunityApplicationDecision::COMMUNITY_APPLICATION_DECISION_DECLINE},
               "0A 01 61 10 02"),
      encoding("withdraw at version 0", WithdrawApplicationRequest{.application_id = "a"}, "0A 01 61"),
  });
}

TEST(CommunityReplies, BoardFieldsAndPresence) {
  expect_decodings({
      reads("empty embedded post", "0A 00", GetPostResponse{.post = CommunityPost{}}),
      reads("field 14 with an empty body is the work member", "0A 02 72 00",
            GetPostResponse{.post = post_with(CommunityWorkFields{})}),
      reads("post commission is field 11", "0A 04 5A 02 28 02",
            GetPostResponse{.post = post_with(CommunityCommissionFields{.slots = 2})}),
      reads("post buddy is field 13", "0A 05 6A 03 0A 01 72",
            GetPostResponse{.post = post_with(CommunityBuddyFields{.room_id = "r"})}),
      reads("buddy then commission leaves the commission", "0A 09 6A 03 0A 01 72 5A 02 28 02",
            GetPostResponse{.post = post_with(CommunityCommissionFields{.slots = 2})}),
      reads("a second commission merges into the first", "0A 09 5A 02 28 03 5A 03 0A 01 74",
            GetPostResponse{.post = post_with(CommunityCommissionFields{.commission_type = "t", .slots = 3})}),
      reads("offer without field 6: contact absent", "0A 02 62 00",
            GetPostResponse{.post = post_with(CommunityOfferFields{})}),
      reads("offer with field 6 of length 0: present and empty", "0A 04 62 02 32 00",
            GetPostResponse{.post = post_with(CommunityOfferFields{.contact = ""})}),
      reads("fields 15 to 19 of every wire type are skipped",
            "0A 1D 78 01 82 01 01 61 8D 01 00 00 00 00 91 01 00 00 00 00 00 00 00 00 9B 01 9C 01 42 01 74",
            GetPostResponse{.post = CommunityPost{.title = "t"}}),
      reads("three images in body order", "0A 0F 52 03 0A 01 61 52 03 0A 01 62 52 03 0A 01 63",
            GetPostResponse{.post = CommunityPost{.images = {CommunityPostImage{.image_id = "a"},
                                                             CommunityPostImage{.image_id = "b"},
                                                             CommunityPostImage{.image_id = "c"}}}}),
      reads("one post both pinned and listed", "0A 03 0A 01 70 12 03 0A 01 70",
            ListPostsResponse{.pinned = {CommunityPost{.post_id = "p"}}, .posts = {CommunityPost{.post_id = "p"}}}),
      reads("status with an empty body", "", GetCommunityStatusResponse{}),
      reads("a restriction without an end", "12 00",
            GetCommunityStatusResponse{.restriction = CommunityRestrictionNotice{}}),
      reads("reply with fields 18 and 19 but no 3; field 20 skipped", "0A 0A 92 01 01 63 9A 01 00 A0 01 05",
            CommunityServiceCreateCommentResponse{
                .comment = CommunityComment{.reply_to_comment_id = "c", .reply_to_author = CommunityPostAuthor{}}}),
      reads("three comments in body order", "0A 03 0A 01 61 0A 03 0A 01 62 0A 03 0A 01 63",
            CommunityServiceListCommentsResponse{.comments = {CommunityComment{.comment_id = "a"},
                                                              CommunityComment{.comment_id = "b"},
                                                              CommunityComment{.comment_id = "c"}}}),
      reads("whip reply with an empty body", "", CommunityServiceWhipResponse{}),
      reads("three blueprint ids in body order", "0A 09 42 01 61 42 01 62 42 01 63",
            CommunityServiceCreateApplicationResponse{.application = CommunityApplication{.blueprint_ids = {"a", "b", "c"}}}),
      reads("created_at present and decided_at absent", "0A 02 62 00",
            CommunityServiceCreateApplicationResponse{.application = CommunityApplication{.created_at = Timestamp{}}}),
      reads("creation record withdrawn", "", CommunityServiceSetCreationRecordPublishedResponse{}),
      reads("empty summary", "1A 00", CommunityServiceGetMyCreationRecordResponse{.summary = CreationRecordSummary{}}),
      reads("a repeated field 2 keeps the second", "1A 04 10 01 10 02",
            CommunityServiceGetMyCreationRecordResponse{.summary = CreationRecordSummary{.seven_day_seconds = 2}}),
      reads("five apps in body order, none dropped",
            "1A 19 32 03 0A 01 61 32 03 0A 01 62 32 03 0A 01 63 32 03 0A 01 64 32 03 0A 01 65",
            CommunityServiceGetMyCreationRecordResponse{.summary = CreationRecordSummary{
                .top_apps = {CreationRecordApp{.app_key = "a"}, CreationRecordApp{.app_key = "b"},
                             CreationRecordApp{.app_key = "c"}, CreationRecordApp{.app_key = "d"},
                             CreationRecordApp{.app_key = "e"}}}}),
      reads("app field 4 is skipped", "1A 09 32 07 0A 01 61 20 09 18 05",
            CommunityServiceGetMyCreationRecordResponse{
                .summary = CreationRecordSummary{.top_apps = {CreationRecordApp{.app_key = "a", .seconds = 5}}}}),
  });
}

// ---- feedback, notifications and progress links ----

TEST(FeedbackNotificationAndLinkRequests, ExactBytes) {
  expect_encodings({
      encoding("bug report without logs", SubmitFeedbackRequest{.category = FeedbackCategory::FEEDBACK_CATEGORY_BUG, .body = "b"},
               "08 01 12 01 62"),
      encoding("bug report with logs",
               SubmitFeedbackRequest{.category = FeedbackCategory::FEEDBACK_CATEGORY_BUG, .body = "b", .attach_logs = true},
               "08 01 12 01 62 20 01"),
      encoding("an empty client context is still written",
               SubmitFeedbackRequest{.category = FeedbackCategory::FEEDBACK_CATEGORY_BUG, .client_context = FeedbackClientContext{}},
               "08 01 1A 00"),
      encoding("unread community comments and feedback replies",
               ListNotificationsRequest{.unread_only = true,
                                        .types = {NotificationType::NOTIFICATION_TYPE_COMMUNITY_COMMENT,
                                                  NotificationType::NOTIFICATION_TYPE_FEEDBACK_REPLY}},
               "18 01 22 02 0E 0D"),
      encoding("no filters", ListNotificationsRequest{}, ""),
      encoding("packed types are sign-extended", ListNotificationsRequest{.types = {-1}},
               "22 0A FF FF FF FF FF FF FF FF FF 01"),
      encoding("link update without a display", UpdateProgressLinkRequest{.link_id = "l"}, "0A 01 6C"),
      encoding("display writes only the true switches",
               UpdateProgressLinkRequest{.link_id = "l", .display = CommissionProgressDisplay{.queue = true, .drafts = true}},
               "0A 01 6C 1A 04 08 01 18 01"),
      encoding("a display of all false switches is written empty",
               UpdateProgressLinkRequest{.display = CommissionProgressDisplay{}}, "1A 00"),
  });
}

TEST(FeedbackAndNotificationReplies, PresenceAndRepeats) {
  expect_decodings({
      reads("client context given twice merges, the later text wins",
            "0A 10 42 06 0A 01 61 12 01 62 42 06 12 01 78 1A 01 63",
            GetMyFeedbackResponse{.feedback = FeedbackDetail{
                .client_context = FeedbackClientContext{.client_version = "a", .os_version = "x", .locale = "c"}}}),
      reads("screenshot reply with an empty body", "", AddFeedbackScreenshotResponse{}),
      reads("notification list with an empty body", "", ListNotificationsResponse{}),
      reads("unread_count given twice keeps the last", "08 03 08 05", MarkReadResponse{.unread_count = 5}),
  });
}

// ---- records nested by the friend, safety, account, referral, store,
// calendar backup, progress link, activity tag and app icon replies ----

TEST(NestedRecordReplies, PresenceMergeAndSkipping) {
  using Entry = decltype(CalendarBackupEntry::value);
  expect_decodings({
      reads("zero-length friend", "0A 00", AcceptFriendRequestResponse{.friend_ = FriendView{}}),
      reads("today's focus as an empty wrapper is a present 0", "0A 02 5A 00",
            AcceptFriendRequestResponse{.friend_ = FriendView{.today_focus_seconds = 0}}),
      reads("focus apps keep duplicates and order", "0A 09 4A 01 61 4A 01 62 4A 01 61",
            AcceptFriendRequestResponse{.friend_ = FriendView{.focus_apps = {"a", "b", "a"}}}),
      reads("fields 13 of a friend, 5 of a room and 2 of the wrapper are skipped",
            "0A 0F 68 01 52 05 0A 01 72 28 01 5A 04 08 07 10 01",
            AcceptFriendRequestResponse{.friend_ = FriendView{.current_room = FriendCurrentRoomSummary{.room_id = "r"},
                                                              .today_focus_seconds = 7}}),
      reads("zero-length user", "0A 00", GetMeResponse{.user = User{}}),
      reads("theme colour absent, then present and empty", "0A 03 0A 01 61 0A 05 0A 01 62 22 00",
            ListAppSettingsResponse{.app_settings = {AppSetting{.bundle_id = "a"}, AppSetting{.bundle_id = "b", .theme_color = ""}}}),
      reads("pending closure without effective_at", "0A 02 08 01",
            GetAccountClosureResponse{.status = AccountClosureStatus{.pending = true}}),
      reads("message preferences skip field 7", "0A 04 38 01 10 01",
            GetMessagePreferencesResponse{.preferences = MessagePreferences{.promotion_email_opt_in = true}}),
      reads("invitee without a person", "52 02 10 02",
            GetMyReferralResponse{.my_progress = ReferralInvitee{.status = 2}}),
      reads("two person occurrences merge", "62 0A 0A 03 0A 01 75 0A 03 12 01 6E",
            GetMyReferralResponse{.invitees = {ReferralInvitee{.person = ReferralPerson{.user_id = "u", .display_name = "n"}}}}),
      reads("link without a display", "0A 03 0A 01 6C", GetProgressLinkResponse{.link = CommissionProgressLink{.link_id = "l"}}),
      reads("link with an empty display: all switches off", "0A 02 22 00",
            GetProgressLinkResponse{.link = CommissionProgressLink{.display = CommissionProgressDisplay{}}}),
      reads("manifest in state 1 with upper-case digest", "0A 06 18 01 42 02 41 42",
            ListCalendarBackupsResponse{.backups = {CalendarBackup{.state = 1, .records_sha256_hex = "AB"}}}),
      reads("wrapped key bytes need not be UTF-8", "12 06 0A 04 12 02 C3 28",
            ReadCalendarBackupResponse{
                .entries = {CalendarBackupEntry{.value = Entry{std::in_place_index<CalendarBackupEntry::kDekEnvelope>,
                                                               CalendarBackupDekEnvelope{.wrapped_dek = Bytes{0xC3, 0x28}}}}}}),
      reads("a second envelope merges into the first", "12 08 0A 02 08 01 0A 02 20 05",
            ReadCalendarBackupResponse{.entries = {CalendarBackupEntry{
                .value = Entry{std::in_place_index<CalendarBackupEntry::kDekEnvelope>,
                               CalendarBackupDekEnvelope{.dek_version = 1, .created_at_ms = 5}}}}}),
      reads("a later alternative replaces the envelope", "12 06 0A 02 08 01 12 00",
            ReadCalendarBackupResponse{.entries = {CalendarBackupEntry{
                .value = Entry{std::in_place_index<CalendarBackupEntry::kRecord>, CalendarBackupRecord{}}}}}),
      reads("deleted tag without a payload", "1A 02 30 01",
            ExportActivityTagsResponse{.tag_updates = {ActivityTagServerChange{.deleted = true}}}),
      reads("icon digest bytes need not be UTF-8", "0A 04 3A 02 C3 28",
            RegisterApplicationResponse{.series = AppSeries{.icon_sha256 = Bytes{0xC3, 0x28}}}),
  });
}

// ---- rules that cut across the messages ----

// Enum fields hold the number received; naming it is the caller's business.
TEST(ReplyEnums, UnknownNumbersPassThrough) {
  expect_decodings({
      reads("room seat_mode 7", "0A 03 98 01 07", ListRoomsResponse{.rooms = {RoomView{.seat_mode = 7}}}),
      reads("negative seat_mode", "0A 0C 98 01 FF FF FF FF FF FF FF FF FF 01",
            ListRoomsResponse{.rooms = {RoomView{.seat_mode = -1}}}),
      reads("member status 4", "0A 02 20 04", ListRoomMembersResponse{.members = {MemberView{.status = 4}}}),
      reads("invite request status 6", "0A 02 38 06", RequestRoomInviteResponse{.request = RoomInviteRequestView{.status = 6}}),
      reads("blueprint card status 7", "0A 03 80 01 07", ListMyBlueprintsResponse{.blueprints = {BlueprintCard{.status = 7}}}),
      reads("league zone 2", "32 02 48 02", GetMyLeagueResponse{.members = {LeagueMember{.zone = 2}}}),
      reads("unknown opt-out reason kept for the caller to drop", "7A 03 01 07 03",
            GetMyLeagueResponse{.opt_out_reasons = {1, 7, 3}}),
      reads("beg outcome 7", "10 07", BegUserResponse{.outcome = 7}),
      reads("showcase source state 9", "6A 04 52 02 08 09",
            GetPublicProfileResponse{.showcase = {ShowcaseArtworkCard{.source = ShowcaseArtworkSource{.state = 9}}}}),
      reads("notification type 20 and action state 5", "0A 04 10 14 48 05",
            ListNotificationsResponse{.notifications = {NotificationView{.type = 20, .action_state = 5}}}),
      reads("feedback category 9 and status 5", "0A 04 10 09 20 05",
            ListMyFeedbackResponse{.items = {FeedbackSummary{.category = 9, .status = 5}}}),
      reads("post visibility 7, status 9, removal 3", "0A 07 20 07 28 09 E0 01 03",
            GetPostResponse{.post = CommunityPost{.visibility = 7, .status = 9, .removal_category = 3}}),
      reads("application state 9", "0A 02 48 09",
            CommunityServiceCreateApplicationResponse{.application = CommunityApplication{.state = 9}}),
      reads("reservation status 4", "0A 02 50 04",
            FundArtworkQueueItemResponse{.reservation = ArtworkQueueReservationView{.status = 4}}),
      reads("room joinability 4 and invite state 9", "0A 06 52 04 18 04 20 09",
            AcceptFriendRequestResponse{.friend_ = FriendView{
                .current_room = FriendCurrentRoomSummary{.joinability = 4, .invite_request_state = 9}}}),
      reads("inbound request policy 7", "0A 02 28 07",
            GetFriendSettingsResponse{.settings = FriendSettingsView{.inbound_request_policy = 7}}),
      reads("seat fit 0 of an empty seat", "0A 00", GetMyCreativeSeatResponse{.seat = CreativeSeat{.fit = 0}}),
      reads("series maintenance 3", "0A 02 18 03", RegisterApplicationResponse{.series = AppSeries{.maintenance_status = 3}}),
      reads("feedback entry kind 9", "0A 02 10 09", AddFeedbackCommentResponse{.entry = FeedbackEntry{.kind = 9}}),
      reads("invitee status 5", "52 02 10 05", GetMyReferralResponse{.my_progress = ReferralInvitee{.status = 5}}),
      reads("link text review 9", "0A 02 30 09", GetProgressLinkResponse{.link = CommissionProgressLink{.text_review = 9}}),
  });
}

// A 32-bit field keeps the low 32 bits of its varint and a 64-bit field all
// 64, so a sender's signed and unsigned forms of one width decode alike.
TEST(ReplyIntegers, WidthRules) {
  constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
  expect_decodings({
      reads("int32 sent as a 10-byte negative", "0A 0C 90 01 FF FF FF FF FF FF FF FF FF 01",
            ListRoomsResponse{.rooms = {RoomView{.owner_avatar_version = -1}}}),
      reads("int32 sent in its unsigned form", "0A 06 30 FF FF FF FF 0F", GetMeResponse{.user = User{.avatar_version = -1}}),
      reads("int32 keeps the low bits above 2^32", "0A 07 88 02 85 80 80 80 10",
            GetPostResponse{.post = CommunityPost{.whip_count = 5}}),
      reads("seat position is signed 32-bit", "0A 0B 28 FF FF FF FF FF FF FF FF FF 01",
            GetMyCreativeSeatResponse{.seat = CreativeSeat{.position_x = -1}}),
      reads("seat revision keeps all 64 unsigned bits", "0A 0B 10 FF FF FF FF FF FF FF FF FF 01",
            GetMyCreativeSeatResponse{.seat = CreativeSeat{.revision = kU64Max}}),
      reads("comment like_count above 2^31", "0A 06 30 80 80 80 80 08",
            ListCommentsResponse{.comments = {CommentView{.like_count = 2'147'483'648}}}),
      reads("wallet amounts above 2^31", "12 12 08 80 80 80 80 80 20 18 FE FF FF FF FF FF FF FF FF 01",
            SyncArtworkQueueResponse{.wallet = TimeBlockWalletPosition{.balance = 1LL << 40, .available_amount = -2}}),
      reads("tag order key and times keep 64 bits", "1A 12 20 80 80 80 80 80 20 18 81 80 80 80 80 80 80 80 80 01",
            ExportActivityTagsResponse{.tag_updates = {ActivityTagServerChange{
                .edited_at_ms = std::numeric_limits<std::int64_t>::min() + 1, .order_key = 1LL << 40}}}),
      reads("Int64Value keeps 64 bits", "0A 08 5A 06 08 80 80 80 80 10",
            AcceptFriendRequestResponse{.friend_ = FriendView{.today_focus_seconds = 1LL << 32}}),
      reads("a bool is true for any non-zero varint", "0A 02 40 02 0A 06 40 80 80 80 80 10",
            ListRoomsResponse{.rooms = {RoomView{.has_password = true}, RoomView{.has_password = true}}}),
  });
}

// Failures carry every (message, field) pair they pass through, innermost
// first, with the names of the schema.
TEST(ReplyFailures, NameEveryFrame) {
  const std::string utf8 = "invalid string value: data is not UTF-8 encoded";
  const std::string want_varint_got_len = "invalid wire type: LengthDelimited (expected Varint)";
  const std::string want_len_got_varint = "invalid wire type: Varint (expected LengthDelimited)";
  expect_decodings({
      fails<GetPublicProfileResponse>(
          "second showcase card, bad publisher name", "6A 00 6A 06 52 04 22 02 C3 28",
          "ShowcaseArtworkSource.publisher_display_name: ShowcaseArtworkCard.source: GetPublicProfileResponse.showcase: " + utf8),
      fails<GetMyAchievementsResponse>(
          "unlocked_at seconds sent length-delimited", "0A 06 2A 04 1A 02 0A 00",
          "Timestamp.seconds: AchievementLevel.unlocked_at: Achievement.levels: GetMyAchievementsResponse.achievements: " +
              want_varint_got_len),
      fails<MyRanking>("percentile sent as a varint", "20 01",
                       "MyRanking.percentile: invalid wire type: Varint (expected SixtyFourBit)"),
      fails<ListBlockedUsersResponse>("second blocked user, bad name", "0A 00 0A 04 12 02 C3 28",
                                      "BlockedUser.display_name: ListBlockedUsersResponse.blocked_users: " + utf8),
      fails<ReportBlueprintResponse>("an empty reply still needs a well-formed body", "08", "invalid varint"),
      fails<GetRoomCreativeSeatsResponse>(
          "honors of a seat entry", "0A 08 22 06 12 04 0A 02 C3 28",
          "ProfileAchievement.key: ProfileHonors.achievements: RoomCreativeSeatEntry.honors: GetRoomCreativeSeatsResponse.entries: " +
              utf8),
      fails<GetRoomSceneResponse>(
          "scene blueprint source", "0A 07 92 01 04 22 02 C3 28",
          "RoomSceneBlueprintSource.publisher_display_name: RoomScene.blueprint_source: GetRoomSceneResponse.scene: " + utf8),
      // Posts and their board members.
      fails<GetPostResponse>("post title", "0A 04 42 02 C3 28", "CommunityPost.title: GetPostResponse.post: " + utf8),
      fails<GetPostResponse>("post author name", "0A 06 1A 04 12 02 C3 28",
                             "CommunityPostAuthor.display_name: CommunityPost.author: GetPostResponse.post: " + utf8),
      fails<GetPostResponse>("offer contact", "0A 06 62 04 32 02 C3 28",
                             "CommunityOfferFields.contact: CommunityPost.board_fields: GetPostResponse.post: " + utf8),
      fails<GetPostResponse>("commission budget bound", "0A 06 5A 04 12 02 0A 00",
                             "CommunityMoneyRange.min_yuan: CommunityCommissionFields.budget: CommunityPost.board_fields: "
                             "GetPostResponse.post: " +
                                 want_varint_got_len),
      fails<GetPostResponse>("bad key inside the work member", "0A 03 72 01 07",
                             "CommunityPost.board_fields: GetPostResponse.post: invalid wire type value: 7"),
      fails<GetPostResponse>("creation record app seconds", "0A 08 82 02 05 32 03 1A 01 61",
                             "CreationRecordApp.seconds: CreationRecordSummary.top_apps: CommunityPost.author_creation_record: "
                             "GetPostResponse.post: " +
                                 want_varint_got_len),
      fails<CommunityServiceGetMyCreationRecordResponse>(
          "top_apps sent as a varint", "1A 02 30 01",
          "CreationRecordSummary.top_apps: CommunityServiceGetMyCreationRecordResponse.summary: " + want_len_got_varint),
      fails<CommunityServiceCreateCommentResponse>(
          "reply-to author id", "0A 07 9A 01 04 0A 02 C3 28",
          "CommunityPostAuthor.user_id: CommunityComment.reply_to_author: CommunityServiceCreateCommentResponse.comment: " + utf8),
      fails<CommunityServiceCreateApplicationResponse>(
          "blueprint id sent as a varint", "0A 02 40 01",
          "CommunityApplication.blueprint_ids: CommunityServiceCreateApplicationResponse.application: " + want_len_got_varint),
      // Blueprints and the artwork queue.
      fails<FundArtworkQueueItemResponse>("reservation canvas", "0A 04 7A 02 C3 28",
                                          "ArtworkQueueReservationView.canvas_json: FundArtworkQueueItemResponse.reservation: " +
                                              utf8),
      fails<GetBlueprintResponse>("card title of a detail", "0A 06 0A 04 12 02 C3 28",
                                  "BlueprintCard.title: BlueprintDetail.card: GetBlueprintResponse.blueprint: " + utf8),
      // Rooms and seats.
      fails<CreateRoomResponse>("max_members sent length-delimited", "0A 02 3A 00",
                                "RoomView.max_members: CreateRoomResponse.room: " + want_varint_got_len),
      fails<ListRoomsResponse>("preview member name", "0A 06 72 04 12 02 C3 28",
                               "RoomMemberPreview.display_name: RoomView.preview_members: ListRoomsResponse.rooms: " + utf8),
      fails<GetMyCreativeSeatResponse>("seat fit sent length-delimited", "0A 02 22 00",
                                       "CreativeSeat.fit: GetMyCreativeSeatResponse.seat: " + want_varint_got_len),
      fails<GetMyCreativeSeatResponse>("seat palette", "0A 04 1A 02 C3 28",
                                       "CreativeSeat.palette_id: GetMyCreativeSeatResponse.seat: " + utf8),
      // Friends, safety and the account.
      fails<AcceptFriendRequestResponse>("is_online sent length-delimited", "0A 02 22 00",
                                         "FriendView.is_online: AcceptFriendRequestResponse.friend: " + want_varint_got_len),
      fails<GetFriendsResponse>("room name of a friend", "0A 06 52 04 12 02 C3 28",
                                "FriendCurrentRoomSummary.room_name: FriendView.current_room: GetFriendsResponse.friends: " +
                                    utf8),
      fails<AcceptFriendRequestResponse>("today's focus wrapper", "0A 04 5A 02 0A 00",
                                         "Int64Value.value: FriendView.today_focus_seconds: AcceptFriendRequestResponse.friend: " +
                                             want_varint_got_len),
      fails<SafetyServiceListMutedUsersResponse>(
          "muted user name", "0A 04 12 02 C3 28",
          "SafetyMutedUserView.display_name: SafetyServiceListMutedUsersResponse.muted_users: " + utf8),
      fails<GetMeResponse>("email sent as a varint", "0A 02 10 01", "User.email: GetMeResponse.user: " + want_len_got_varint),
      fails<ListAppSettingsResponse>("theme colour value", "0A 06 22 04 0A 02 C3 28",
                                     "StringValue.value: AppSetting.theme_color: ListAppSettingsResponse.app_settings: " + utf8),
      // Referrals, store, links and tags.
      fails<GetProductResponse>("product type sent as a varint", "0A 02 18 01",
                                "Product.type: GetProductResponse.product: " + want_len_got_varint),
      fails<GetMyReferralResponse>("person inside an invitee", "52 06 0A 04 12 02 C3 28",
                                   "ReferralPerson.display_name: ReferralInvitee.person: GetMyReferralResponse.my_progress: " +
                                       utf8),
      fails<GetProgressLinkResponse>("display switch sent length-delimited", "0A 04 22 02 0A 00",
                                     "CommissionProgressDisplay.queue: CommissionProgressLink.display: GetProgressLinkResponse.link: " +
                                         want_varint_got_len),
      fails<ExportActivityTagsResponse>("sealed payload of a tag", "1A 04 3A 02 1A 00",
                                        "EncryptedBlob.dek_version: ActivityTagServerChange.payload: "
                                        "ExportActivityTagsResponse.tag_updates: " +
                                            want_varint_got_len),
  });
}

}  // namespace
}  // namespace sorvane::v1
