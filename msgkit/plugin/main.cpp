/*
 * Runs BuilderGenerator as a protoc plugin via protobuf's PluginMain entry point.
 */
#include <google/protobuf/compiler/plugin.h>

#include "msgkit/plugin/BuilderGenerator.h"

int main(int argc, char* argv[]) {
  const msgkit::plugin::BuilderGenerator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
