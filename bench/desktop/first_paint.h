// What both programs of the desktop benchmark report, once, when the first window has been
// painted: on standard output, "<processor seconds> <resident bytes>\n"; then the program ends.
#pragma once

namespace bench {

// Needs the QApplication; watches every widget of the process.
void report_first_paint();

}  // namespace bench
