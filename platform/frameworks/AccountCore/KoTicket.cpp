/*
 * Builds a ticket by moving its type and value in, without checks.
 */
#include "platform/frameworks/AccountCore/KoTicket.h"

#include <utility>

namespace platform::accountcore {

KoTicket::KoTicket(std::string type, std::string value)
    : type_(std::move(type)), value_(std::move(value)) {}

}  // namespace platform::accountcore
