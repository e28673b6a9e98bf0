// What an operator would not expect from "GroupList.txt": the lines that
// start a kernel on a port other than the one they seem to name, or none, or
// a second one, and an empty list that ends every kernel.
//
// The list keeps its meaning (other programs of the suite rely on it); this
// only says, in one warning text, what that meaning does with each such line.
// The lines are read with the same number rule as the kernel start, so the
// warning tells what happens: a line the rule rejects (letters, a trailing
// blank, "99999999999") starts a kernel on port 7000; zero or negative starts
// none; above 65535 starts a kernel on a port that cannot exist; a port met
// again starts another kernel on it. The list is other programs' input: the
// text shows at most the start of each line, with control bytes replaced,
// and at most a fixed number of lines, so it stays bounded whatever the file
// holds. Nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/string_list.h"
#include "service/event_messages.h"

namespace palvex::supervisor {

// The port the kernel start gives a line the number rule rejects.
inline constexpr std::int32_t kUnreadablePort = 7000;
inline constexpr std::int32_t kHighestPort = 65535;
// Lines named in one warning; the rest are counted.
inline constexpr std::size_t kWarnedLinesShown = 100;
// Bytes of a line shown in the warning.
inline constexpr std::size_t kWarnedLineBytes = 40;

// The warning, with one line per surprising line of `ports` (numbered from 1)
// as its one insertion string, or for an empty list while `kernelsRunning` the
// note that every kernel ends; none when there is nothing to say.
std::optional<service::EventEntry> GroupListWarning(const files::TStringList& ports,
                                                    bool kernelsRunning);

} // namespace palvex::supervisor
