#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>

#include <string>

#include "msgkit_options.pb.h"

namespace msgkit::plugin::testing {

// A pool that knows the schema options, for schema files written in text form.
class SchemaFiles {
 public:
  SchemaFiles() {
    const auto* generated = google::protobuf::DescriptorPool::generated_pool();
    for (const char* name : {"google/protobuf/descriptor.proto", "msgkit_options.proto"}) {
      const auto* file = generated->FindFileByName(name);
      google::protobuf::FileDescriptorProto proto;
      file->CopyTo(&proto);
      pool_.BuildFile(proto);
    }
  }

  // `text` is a FileDescriptorProto in text format; the file imports the options.
  const google::protobuf::FileDescriptor* build(const std::string& text) {
    google::protobuf::FileDescriptorProto proto;
    if (!google::protobuf::TextFormat::ParseFromString(text, &proto)) return nullptr;
    proto.set_syntax("proto2");
    proto.add_dependency("msgkit_options.proto");
    return pool_.BuildFile(proto);
  }

 private:
  google::protobuf::DescriptorPool pool_;
};

}  // namespace msgkit::plugin::testing
