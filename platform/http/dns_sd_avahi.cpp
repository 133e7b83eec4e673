// ServiceAnnouncement over the Avahi client library, on Avahi's own poll thread.

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include "platform/core/console.h"
#include "platform/http/dns_sd.h"

namespace ferrypic::http {

namespace {

// Owns the threaded poll, the client and the entry group. Avahi calls onClient and onGroup on its
// poll thread with this object as context, which is why the destructor stops that thread before
// freeing anything.
class AvahiAnnouncement final : public ServiceAnnouncement {
 public:
  AvahiAnnouncement(std::string name, std::string type, std::uint16_t port)
      : name_(std::move(name)), type_(std::move(type)), port_(port) {}

  ~AvahiAnnouncement() override {
    // Stopping the poll thread first means no callback runs while the objects go away.
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    if (client_ != nullptr) avahi_client_free(client_);  // frees the entry group too
    // The poll is freed last, after the client that was built on its poll API.
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
  }

  // Returns false at the first step that fails; announce() then drops the object, and the
  // destructor frees whatever had been made.
  bool start() {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) return false;
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL the call fails at once when no daemon runs: that is the
    // "no announcement" case, not an error worth a line.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
                               &AvahiAnnouncement::onClient, this, &error);
    if (client_ == nullptr) return false;
    return avahi_threaded_poll_start(poll_) == 0;
  }

 private:
  // Publishes once the daemon is running. On a host collision or re-registration the group is
  // emptied, so that the next running state publishes again; publish() only adds to an empty
  // group.
  static void onClient(AvahiClient* client, AvahiClientState state, void* context) {
    auto* self = static_cast<AvahiAnnouncement*>(context);
    if (state == AVAHI_CLIENT_S_RUNNING) self->publish(client);
    if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
      if (self->group_ != nullptr) avahi_entry_group_reset(self->group_);
    }
  }

  static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
    auto* self = static_cast<AvahiAnnouncement*>(context);
    // On a name clash the name becomes the daemon's alternative, the group is emptied, and the
    // service is added again under the new name.
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      char* alternative = avahi_alternative_service_name(self->name_.c_str());
      // The alternative is copied into name_ before avahi_free releases the library's string.
      self->name_ = alternative;
      avahi_free(alternative);
      avahi_entry_group_reset(group);
      self->publish(avahi_entry_group_get_client(group));
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      consoleLog(std::string("DNS-SD announcement failed: ") +
                 avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
    }
  }

  void publish(AvahiClient* client) {
    // The group is made on the first publish and reused afterwards.
    if (group_ == nullptr) {
      group_ = avahi_entry_group_new(client, &AvahiAnnouncement::onGroup, this);
      if (group_ == nullptr) return;
    }
    // A group that still holds the service is already published, so repeated running states do not
    // add it twice.
    if (!avahi_entry_group_is_empty(group_)) return;
    const int error = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                    AvahiPublishFlags(0), name_.c_str(),
                                                    type_.c_str(), "local", nullptr, port_,
                                                    nullptr);
    if (error < 0 || avahi_entry_group_commit(group_) < 0) {
      consoleLog(std::string("DNS-SD announcement failed: ") + avahi_strerror(error));
    }
  }

  // Changes on each collision, so later publishes use the latest alternative name.
  std::string name_;
  std::string type_;
  std::uint16_t port_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
};

}  // namespace

std::unique_ptr<ServiceAnnouncement> ServiceAnnouncement::announce(const std::string& name,
                                                                   const std::string& type,
                                                                   std::uint16_t port) {
  auto announcement = std::make_unique<AvahiAnnouncement>(name, type, port);
  // A failed start gives no announcement rather than an error; the partly built object is
  // destroyed here.
  if (!announcement->start()) return nullptr;
  return announcement;
}

}  // namespace ferrypic::http
