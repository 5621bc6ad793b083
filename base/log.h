// The process's event log, for the people who run and support it: one line per event (a fault
// nothing else reports, a tunnel built or lost, a decision of the guard). Lines go to the sink
// the program sets; without one they are dropped. Never log a key, a token or a configuration
// text.
#pragma once

#include <functional>
#include <string_view>

namespace base {

using LogSink = std::function<void(std::string_view event)>;

// Where later lines go; an empty sink drops them. Calls to the sink are serialised.
void setLogSink(LogSink sink);
void log(std::string_view event);
// Inside a catch block: logs "<context>: <what the exception being handled says>".
void logException(std::string_view context);

}  // namespace base
