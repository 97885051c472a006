#pragma once

class QWidget;

namespace varnow::bench {

// What a start-up probe was asked to do after its window was first painted.
struct ProbeOptions {
    // Negative: end at once, so a timed run covers start-up only. Otherwise stay
    // up this long and print the resident memory before ending.
    int idle_ms = -1;
};

// Reads the probe's own options (`--idle-ms N`) from the command line, leaving
// Qt's options to QApplication. Prints usage and ends the process with status 2
// on anything it does not understand.
ProbeOptions parse_probe_options(int argc, char** argv);

// Ends the process right after `window`'s first paint has been handled, or
// after the idle time that follows it. Call before the event loop delivers the
// first paint. A window that is never painted ends the process with status 3
// instead of leaving a timed run hanging.
void exit_after_first_paint(QWidget& window, const ProbeOptions& options);

}  // namespace varnow::bench
