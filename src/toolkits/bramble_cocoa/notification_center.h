// Bramble::NotificationCenter: observing named notifications with closures, ending such
// observations, posting, and the list of observations made this way, for any centre (such as
// NSNotificationCenter::defaultCenter()).
//
// Delivery: closures run on the main queue, that is on the main thread. A notification posted
// on the main thread reaches them synchronously, before post returns; one posted on another
// thread is handed to the main queue and runs when the main run loop next turns (post does
// not wait for it). A closure whose observation has ended is not called again, not even for a
// notification already on its way.
//
// observe and unobserve keep each centre's list of observations; they may be called from any
// thread.
#pragma once

#include <memory>
#include <string>

#include "bramble/block.h"
#include "platform/services/notification_center.h"

namespace Bramble::NotificationCenter {

// The tokens that observe made on this centre and unobserve has not removed, oldest first
// (an array, empty before the first observe).
platform::Value observers(platform::services::NSNotificationCenter& center);

// Calls `closure` with the notification (as its one argument) for every notification named
// `name` from `sender` (any sender when nil). Answers the observer token. A missing closure is
// refused (platform::runtime::ArgumentError) and nothing is registered. When
// Bramble::use_weak_callbacks() is set, the closure no longer keeps its owner alive.
platform::runtime::Ref observe(platform::services::NSNotificationCenter& center, const std::string& name,
                               const platform::Value& sender, Block closure);
platform::runtime::Ref observe(platform::services::NSNotificationCenter& center, const std::string& name, Block closure);

// Ends an observation that observe made on this centre and answers its token; any other token
// (from another centre, made directly with the platform, or removed already) is left alone
// and answers nullptr.
platform::runtime::Ref unobserve(platform::services::NSNotificationCenter& center, const platform::runtime::Ref& token);

void post(platform::services::NSNotificationCenter& center, const std::string& name,
          const platform::Value& sender = platform::Value(), const platform::Value& user_info = platform::Value());

}  // namespace Bramble::NotificationCenter
