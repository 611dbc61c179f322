/*
 * Creates a task whose request starts with only its opcode set.
 */
#include "quillet/channel/ServiceSocketTask.h"

namespace quillet {

ServiceSocketTask::ServiceSocketTask(HlmMsgOpcode opcode) { request_.set_opcode(opcode); }

}  // namespace quillet
