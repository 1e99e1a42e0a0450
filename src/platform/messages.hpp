#pragma once

// The program's own texts (its help, its version and what it tells) in the
// user's language, where a catalog of them is installed. The dialogue's
// questions are the same in every language.

namespace rubrica::platform {

// The language of the user's locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG),
// for every text translated after it. Once, before the first.
void choose_message_language() noexcept;

// `english` in the chosen language; itself where there is no translation.
[[nodiscard]] const char* translated(const char* english) noexcept;
// The C library's reason for the error number, in the user's language and
// in the character set of the user's locale, as the program's own texts are.
[[nodiscard]] const char* system_reason(int error_number) noexcept;

}  // namespace rubrica::platform
