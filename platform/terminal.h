// The terminal an interactive command talks to: whether standard input is
// one, and reading a line from it, with the typed characters hidden for a
// secret. Prompts go to standard error so that standard output stays the
// command's own.
//
// Thread-safety: for the program's main thread; one prompt at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gavrix::platform {

// True when standard input is a terminal (someone may be asked).
bool StdinIsTerminal() noexcept;

// Writes the prompt to standard error and reads one line from standard
// input, without its line end. With `hidden` and a terminal, echo is off
// while the line is typed and is restored afterwards (also when reading
// fails). Empty optional at the end of input.
std::optional<std::string> ReadLine(std::string_view prompt, bool hidden);

}  // namespace gavrix::platform
