// The toolkit's short top-level names: App, Device and Persistence (BR comes with the toolkit
// root). A program includes this header when it has no top-level names of these spellings of
// its own; one that has keeps its own and writes Bramble::App and so on.
#pragma once

#include "bramble_cocoa/app.h"
#include "bramble_cocoa/foundation_ext.h"
#include "bramble_cocoa/persistence.h"

namespace App = Bramble::App;
namespace Device = Bramble::Device;
namespace Persistence = Bramble::Persistence;
