// The number types that the desktop services and the window model share: the services use them
// without the window model, which builds on the services.
#pragma once

namespace platform::services {

using NSInteger = long;
using NSUInteger = unsigned long;
using CGFloat = double;

}  // namespace platform::services
