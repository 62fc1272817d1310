// Messages from the simulated camera, and the fault camera built on it, to
// whoever runs it, on standard error. Every line starts with the name of the
// part that speaks ("vantu sim: ..."). The library never sees them.
#ifndef VANTU_SIM_REPORT_H
#define VANTU_SIM_REPORT_H

#include <string>

namespace vsim {

constexpr const char* kSimulatorName = "vantu sim";

// Writes the message; each of its lines (separated by '\n') gets the prefix
// "<who>: ". The lines of one message are written together. Safe from any
// thread.
void Report(const std::string& message, const char* who = kSimulatorName);

// Writes the message the first time this exact message is reported in the
// process; later repeats are dropped (sessions are opened again and again by
// probes and restarts, and one warning per cause is enough).
void ReportOnce(const std::string& message, const char* who = kSimulatorName);

}  // namespace vsim

#endif  // VANTU_SIM_REPORT_H
