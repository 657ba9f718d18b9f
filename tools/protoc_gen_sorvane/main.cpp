// protoc plugin: generates plain record types and exact codecs.
//   protoc --plugin=protoc-gen-sorvane=<this> --sorvane_out=[registry=<stem>,registry_namespace=<a.b>:]<dir> ...
#include <google/protobuf/compiler/plugin.h>

#include "generator.hpp"

int main(int argc, char* argv[]) {
  sorvane::protogen::Generator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
