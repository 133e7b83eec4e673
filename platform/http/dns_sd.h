#pragma once

// A DNS-SD service announcement over multicast DNS, through the Avahi daemon. Optional at run
// time: where no daemon runs there is simply no announcement, and no error.

#include <cstdint>
#include <memory>
#include <string>

namespace ferrypic::http {

class ServiceAnnouncement {
 public:
  // Registers instance `name` of `type` (e.g. "_http._tcp") in domain "local." on `port`, on
  // every interface the daemon serves. Nothing when no daemon can be reached. A name taken by
  // another host is replaced by the daemon's alternative ("name #2").
  static std::unique_ptr<ServiceAnnouncement> announce(const std::string& name,
                                                       const std::string& type,
                                                       std::uint16_t port);
  // Withdraws the service.
  virtual ~ServiceAnnouncement() = default;
};

}  // namespace ferrypic::http
