// The terminal: log lines and messages on standard error, and a progress line
// that is shown only when standard error is a terminal and is cleared before
// anything else is written. Safe from any thread.
#ifndef VANTU_DEMO_CONSOLE_H
#define VANTU_DEMO_CONSOLE_H

#include <string>

namespace demo {

// Whether standard error is a terminal.
bool StderrIsTerminal();

// Writes one line to standard error.
void ErrorLine(const std::string& line);

// Replaces the progress line (nothing happens when stderr is not a terminal).
void Progress(const std::string& text);

// Removes the progress line, if one is shown.
void EndProgress();

}  // namespace demo

#endif  // VANTU_DEMO_CONSOLE_H
