// The toolkit's version, which Bramble::version() reports and against which deprecated
// operations are retired.
#pragma once

namespace Bramble {

inline constexpr const char VERSION[] = "1.9.6";

}  // namespace Bramble
