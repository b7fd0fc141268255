#pragma once
#include <iosfwd>
#include <string>

namespace hilo {

class GameHost;

// Reads JSON-line commands from `in` and answers each on `out`, until end of input or quit.
int RunHeadless(GameHost& host, std::istream& in, std::ostream& out);
// A short scripted session that prints what happens: screens opened and log lines.
int RunDemo(GameHost& host, std::ostream& out);

}  // namespace hilo
