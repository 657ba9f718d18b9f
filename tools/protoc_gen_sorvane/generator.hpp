#pragma once

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sorvane::protogen {

// Per .proto file: <name>.pb.hpp with the records, method descriptors and
// codec declarations, and <name>.pb.cpp with the codecs. With the parameter
// registry=<stem>, also <stem>.pb.hpp/.pb.cpp: a name-to-codec table over all
// generated messages, in namespace registry_namespace.
class Generator : public google::protobuf::compiler::CodeGenerator {
 public:
  bool Generate(const google::protobuf::FileDescriptor* file, const std::string& parameter,
                google::protobuf::compiler::GeneratorContext* context, std::string* error) const override;
  bool GenerateAll(const std::vector<const google::protobuf::FileDescriptor*>& files,
                   const std::string& parameter, google::protobuf::compiler::GeneratorContext* context,
                   std::string* error) const override;
  std::uint64_t GetSupportedFeatures() const override { return FEATURE_PROTO3_OPTIONAL; }
};

}  // namespace sorvane::protogen
