// Our codecs against two independent ones, over every message of the service.
// protobuf-es encoded the samples at build time (make_samples.mjs): each must
// decode with ours and re-encode to the same bytes, and a cut copy must fail
// or read back as exactly what is left. protoc then reads our bytes into its
// text form and writes them again, which must give the same bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/json/text.hpp"
#include "kernel/proto/test_protoc.hpp"
#include "kernel/proto/test_hex.hpp"
#include "sorvane/v1/message_registry.pb.hpp"

namespace sorvane::v1 {
namespace {

using proto::Bytes;
using proto::testing::hex;
using proto::testing::to_hex;

namespace fs = std::filesystem;

struct Sample {
  std::string type;  // "sorvane.v1.LoginRequest"
  std::string name;  // "full", "zero+oneof1", ...
  Bytes bytes;
};

std::string label(const Sample& s) { return s.type + " [" + s.name + "]"; }

// Reads the samples once; an unreadable file leaves the list empty and the
// first test says why.
struct SampleFile {
  std::vector<Sample> samples;
  std::string problem;
};

const SampleFile& sample_file() {
  static const SampleFile file = [] {
    SampleFile f;
    std::ifstream in(SORVANE_CONFORMANCE_SAMPLES);
    if (!in) {
      f.problem = "cannot read " SORVANE_CONFORMANCE_SAMPLES;
      return f;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      if (line.empty()) continue;
      auto value = json::parse(line);
      const json::Value *type = nullptr, *name = nullptr, *bytes = nullptr;
      if (value) {
        type = value->find("type");
        name = value->find("sample");
        bytes = value->find("hex");
      }
      if (!type || !name || !bytes || !type->is_string() || !name->is_string() || !bytes->is_string()) {
        f.problem = "line " + std::to_string(number) + " is not a sample: " + line;
        f.samples.clear();
        return f;
      }
      f.samples.push_back({std::string(type->as_string()), std::string(name->as_string()), hex(bytes->as_string())});
    }
    if (f.samples.empty()) f.problem = "no samples in " SORVANE_CONFORMANCE_SAMPLES;
    return f;
  }();
  return file;
}

const std::vector<Sample>& samples() { return sample_file().samples; }

// Reported mismatches are capped so that one systematic fault does not bury
// the output; the count still says how many there were.
constexpr int kShown = 20;

TEST(Conformance, SamplesCoverEveryMessageWeDecode) {
  ASSERT_TRUE(sample_file().problem.empty()) << sample_file().problem;
  std::set<std::string> sampled, ours;
  for (const auto& s : samples()) sampled.insert(s.type);
  for (const auto& codec : message_codecs()) {
    if (codec.full_name.starts_with("sorvane.v1.")) ours.emplace(codec.full_name);
  }
  for (const auto& name : sampled) EXPECT_TRUE(ours.contains(name)) << name << " has no codec of ours";
  for (const auto& name : ours) EXPECT_TRUE(sampled.contains(name)) << name << " has no sample";
}

TEST(Conformance, EverySampleReencodesToTheSameBytes) {
  ASSERT_TRUE(sample_file().problem.empty()) << sample_file().problem;
  int failures = 0;
  for (const auto& s : samples()) {
    auto result = decode_any(s.type, s.bytes);
    std::string fault;
    if (!result) {
      fault = "no codec";
    } else if (!result->has_value()) {
      fault = "decode failed: " + result->error().to_string() + "\n  input: " + to_hex(s.bytes);
    } else if (**result != s.bytes) {
      fault = "re-encoding differs\n  theirs: " + to_hex(s.bytes) + "\n  ours:   " + to_hex(**result);
    }
    if (!fault.empty() && ++failures <= kShown) ADD_FAILURE() << label(s) << ": " << fault;
  }
  EXPECT_EQ(failures, 0) << "of " << samples().size() << " samples";
}

// A cut that ends inside a field must fail; a cut at a field boundary is a
// well-formed message holding the fields before it, and must re-encode to
// exactly those bytes. Cutting the last byte always ends inside a field.
TEST(Conformance, CutSamplesFailOrReadBackAsWhatIsLeft) {
  ASSERT_TRUE(sample_file().problem.empty()) << sample_file().problem;
  int failures = 0;
  for (const auto& s : samples()) {
    for (std::size_t cut = 0; cut < s.bytes.size(); ++cut) {
      Bytes head(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      auto result = decode_any(s.type, head);
      if (!result) break;  // reported by the test above
      std::string fault;
      if (result->has_value()) {
        if (cut + 1 == s.bytes.size()) fault = "decoded without its last byte";
        else if (**result != head) fault = "read back as " + to_hex(**result);
      }
      if (!fault.empty() && ++failures <= kShown) {
        ADD_FAILURE() << label(s) << " cut to " << cut << " bytes (" << to_hex(head) << "): " << fault;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

void put_varint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// Splits a batch into its top-level length-delimited elements; nullopt when
// it holds anything else.
std::optional<std::vector<Bytes>> elements_of(const Bytes& batch) {
  std::vector<Bytes> out;
  std::size_t at = 0;
  auto varint = [&]() -> std::optional<std::uint64_t> {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64 && at < batch.size(); shift += 7) {
      std::uint8_t b = batch[at++];
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    return std::nullopt;
  };
  while (at < batch.size()) {
    auto key = varint();
    if (!key || (*key & 7) != 2) return std::nullopt;
    auto len = varint();
    if (!len || *len > batch.size() - at) return std::nullopt;
    out.emplace_back(batch.begin() + static_cast<std::ptrdiff_t>(at),
                     batch.begin() + static_cast<std::ptrdiff_t>(at + *len));
    at += *len;
  }
  return out;
}

class ProtocReadsOurBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("proto_conformance_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs protoc on `input` with the batch schema; nullopt (and a failure) when it fails.
  std::optional<Bytes> protoc(const std::string& mode, const Bytes& input) {
    return proto::testing::run_protoc(dir_, mode, "sorvane_conformance.Batch",
                                      {dir_.string(), SORVANE_PROTO_ROOT, SORVANE_PROTOBUF_INCLUDE}, "batch.proto",
                                      input);
  }

  fs::path dir_;
};

// All samples go through protoc in one batch: a message with one repeated
// field per type, each sample one element, so two protoc runs cover them all.
TEST_F(ProtocReadsOurBytes, AndWritesTheSameBytes) {
  ASSERT_TRUE(sample_file().problem.empty()) << sample_file().problem;

  std::map<std::string, int> field_of;  // type -> field number, in sample order
  std::vector<const Sample*> order;     // samples as protoc will write them back
  std::vector<Bytes> ours;
  std::map<int, std::vector<std::size_t>> by_field;
  for (const auto& s : samples()) {
    auto result = decode_any(s.type, s.bytes);
    if (!result || !result->has_value()) continue;  // reported above
    auto [it, added] = field_of.try_emplace(s.type, static_cast<int>(field_of.size()) + 1);
    by_field[it->second].push_back(ours.size());
    ours.push_back(**result);
    order.push_back(&s);
  }
  ASSERT_FALSE(ours.empty());

  std::ostringstream schema;
  schema << "syntax = \"proto3\";\npackage sorvane_conformance;\n";
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(fs::path(SORVANE_PROTO_ROOT) / "sorvane" / "v1")) {
    if (entry.path().extension() == ".proto") files.insert(entry.path().filename().string());
  }
  for (const auto& f : files) schema << "import \"sorvane/v1/" << f << "\";\n";
  schema << "message Batch {\n";
  for (const auto& [type, field] : field_of) schema << "  repeated ." << type << " m" << field << " = " << field << ";\n";
  schema << "}\n";
  std::ofstream(dir_ / "batch.proto") << schema.str();

  // protoc writes fields in number order, so the batch is laid out that way.
  Bytes batch;
  std::vector<std::size_t> laid_out;
  for (const auto& [field, indices] : by_field) {
    for (std::size_t i : indices) {
      put_varint(batch, static_cast<std::uint64_t>(field) << 3 | 2);
      put_varint(batch, ours[i].size());
      batch.insert(batch.end(), ours[i].begin(), ours[i].end());
      laid_out.push_back(i);
    }
  }

  auto text = protoc("--decode", batch);
  ASSERT_TRUE(text.has_value());
  auto theirs = protoc("--encode", *text);
  ASSERT_TRUE(theirs.has_value());
  if (*theirs == batch) return;

  auto elements = elements_of(*theirs);
  ASSERT_TRUE(elements.has_value()) << "protoc wrote something other than the batch's elements";
  ASSERT_EQ(elements->size(), laid_out.size()) << "protoc wrote a different number of elements";
  int failures = 0;
  for (std::size_t k = 0; k < laid_out.size(); ++k) {
    const Bytes& mine = ours[laid_out[k]];
    if ((*elements)[k] != mine && ++failures <= kShown) {
      ADD_FAILURE() << label(*order[laid_out[k]]) << "\n  ours:   " << to_hex(mine)
                    << "\n  protoc: " << to_hex((*elements)[k]);
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace sorvane::v1
