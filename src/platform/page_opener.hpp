#pragma once

// How the finished page reaches the desktop's browser: handed to the opener
// for its file type, never run as a program and never through a shell.

namespace rubrica::platform {

// Hands the file to the desktop's opener and waits for it. False when no
// opener could be started or it reported a failure; the page is already
// written either way, so this is never the run's failure.
[[nodiscard]] bool open_page(const char* path);

}  // namespace rubrica::platform
