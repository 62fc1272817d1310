// Messages from the simulated camera to whoever runs it, on standard error,
// each line starting with "vantu sim: ". The library never sees them.
#ifndef VANTU_SIM_REPORT_H
#define VANTU_SIM_REPORT_H

#include <string>

namespace vsim {

// Writes one line. Safe from any thread.
void Report(const std::string& message);

// Writes one line the first time this exact message is reported in the
// process; later repeats are dropped (sessions are opened again and again by
// probes and restarts, and one warning per cause is enough).
void ReportOnce(const std::string& message);

}  // namespace vsim

#endif  // VANTU_SIM_REPORT_H
