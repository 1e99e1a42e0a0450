#include "platform/messages.hpp"

#if defined(_WIN32)

// gettext is no part of Windows: its library would be one more file to ship
// beside the program, so there the texts stay in English.

namespace rubrica::platform {

void choose_message_language() noexcept {}

const char* translated(const char* english) noexcept
{
    return english;
}

}  // namespace rubrica::platform

#else  // POSIX

#include <array>
#include <clocale>
#include <cstddef>
#include <string_view>
#include <tuple>

#include <libintl.h>
#include <unistd.h>

namespace rubrica::platform {

namespace {

constexpr const char* text_domain = "rubrica";
constexpr std::string_view catalogs_under_prefix = "/share/locale";

// How long the prefix is that the program at `program` is installed under:
// "/usr" of "/usr/bin/rubrica".
[[nodiscard]] std::size_t prefix_length(std::string_view program) noexcept
{
    const std::size_t before_bin = program.substr(0, program.rfind('/')).rfind('/');
    return before_bin == std::string_view::npos ? 0 : before_bin;
}

}  // namespace

void choose_message_language() noexcept
{
    // Only the messages' category: the program's reading and writing of
    // words is the same in every locale.
    if (std::setlocale(LC_MESSAGES, "") == nullptr) {  // NOLINT(concurrency-mt-unsafe): one thread only
        return;
    }
    // The catalogs beside the program, as a package installs them (bin/ and
    // share/locale/), wherever it was installed; where the kernel can't tell
    // the program's own path, where the C library looks by default.
    std::array<char, 4096> folder{};
    const ssize_t length = readlink("/proc/self/exe", folder.data(), folder.size());
    if (length > 0 && static_cast<std::size_t>(length) < folder.size()) {
        const std::size_t prefix = prefix_length({folder.data(), static_cast<std::size_t>(length)});
        if (prefix + catalogs_under_prefix.size() < folder.size()) {
            catalogs_under_prefix.copy(&folder.at(prefix), catalogs_under_prefix.size());
            folder.at(prefix + catalogs_under_prefix.size()) = '\0';
            std::ignore = bindtextdomain(text_domain, folder.data());
        }
    }
    // The catalog's texts as they are, whatever the terminal's character set.
    std::ignore = bind_textdomain_codeset(text_domain, "UTF-8");
}

const char* translated(const char* english) noexcept
{
    return dgettext(text_domain, english);
}

}  // namespace rubrica::platform

#endif
