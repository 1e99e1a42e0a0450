#include "platform/messages.hpp"

#include "platform/installation.hpp"

#include <clocale>
#include <tuple>

#include <libintl.h>

namespace rubrica::platform {

namespace {

constexpr const char* text_domain = "rubrica";

}  // namespace

void choose_message_language() noexcept
{
    // Only the messages' category: the program's reading and writing of
    // words is the same in every locale.
    if (std::setlocale(LC_MESSAGES, "") == nullptr) {  // NOLINT(concurrency-mt-unsafe): one thread only
        return;
    }
    // The catalogs beside the program, as a package installs them, wherever
    // it was installed; where that can't be told, where the C library looks
    // by default.
    if (installed_path catalogs{}; path_in_installation("/share/locale", catalogs)) {
        std::ignore = bindtextdomain(text_domain, catalogs.data());
    }
    // The catalog's texts as they are, whatever the terminal's character set.
    std::ignore = bind_textdomain_codeset(text_domain, "UTF-8");
}

const char* translated(const char* english) noexcept
{
    return dgettext(text_domain, english);
}

}  // namespace rubrica::platform
