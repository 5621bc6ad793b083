// Standard output and error for a windowed program: the console of the program that started it,
// or, under a debugger, a console of its own.
#pragma once

namespace desktop::win {

enum class Console { parent, own, none };

// Attaches to the parent process's console; when that fails and a debugger is attached, opens a
// console of the program's own. Streams that already lead somewhere (a file, a pipe) are kept;
// the others are sent to the console. Call before anything writes to stdout or stderr.
Console attachConsole();

namespace detail {
// The system calls attachConsole makes, replaceable in tests.
struct ConsoleCalls {
  bool (*attachParent)();
  bool (*debuggerPresent)();
  bool (*allocate)();
  void (*bindStreams)();
};
Console attachConsole(const ConsoleCalls& calls);
// Sends stdout and stderr to the attached console unless they already lead somewhere.
void bindStreamsToConsole();
}  // namespace detail

}  // namespace desktop::win
