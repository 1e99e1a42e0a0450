#include "platform/messages.hpp"

#include "platform/installation.hpp"

#include <clocale>
#include <cstring>
#include <string_view>
#include <tuple>

#include <langinfo.h>
#include <libintl.h>

namespace rubrica::platform {

namespace {

constexpr const char* text_domain = "rubrica";

// The user's whole locale as the environment names it, as an object of its
// own: the program's own LC_CTYPE stays C, which the word reading and the
// records rely on. Where its characters are the C locale's ASCII, they are
// taken as UTF-8, the catalogs' own, so that no accent becomes a "?". Null
// where the environment names a locale the system doesn't have.
class user_locale {
public:
    user_locale() noexcept : locale_{newlocale(LC_ALL_MASK, "", nullptr)}
    {
        if (locale_ != nullptr && std::string_view{nl_langinfo_l(CODESET, locale_)} == "ANSI_X3.4-1968") {
            if (const locale_t in_utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_)) {
                locale_ = in_utf8;
            }
        }
    }
    user_locale(const user_locale&) = delete;
    user_locale& operator=(const user_locale&) = delete;
    user_locale(user_locale&&) = delete;
    user_locale& operator=(user_locale&&) = delete;
    ~user_locale()
    {
        if (locale_ != nullptr) {
            freelocale(locale_);
        }
    }

    [[nodiscard]] locale_t get() const noexcept { return locale_; }
    // Its character set, as iconv names it; UTF-8 where there is no locale.
    [[nodiscard]] const char* codeset() const noexcept
    {
        return locale_ != nullptr ? nl_langinfo_l(CODESET, locale_) : "UTF-8";
    }

private:
    locale_t locale_;
};

}  // namespace

void choose_message_language() noexcept
{
    // Only the messages' category: the program's reading and writing of
    // words is the same in every locale.
    if (std::setlocale(LC_MESSAGES, "") == nullptr) {  // NOLINT(concurrency-mt-unsafe): one thread only
        return;
    }
    // The catalogs beside the program, as a package installs them, wherever
    // it was installed, where no one but the user or root can have put them
    // there; else those of the prefix the program was configured for, as
    // GNU programs find theirs. A catalog's texts reach the user's terminal.
    installed_path catalogs{};
    const bool beside = path_in_installation("/share/locale", catalogs) &&
                        only_the_user_or_root_can_change(catalogs.data());
    std::ignore = bindtextdomain(text_domain, beside ? catalogs.data() : RUBRICA_LOCALE_FOLDER);
    // The catalog's texts in the user's character set (copied by the call).
    const user_locale user;
    std::ignore = bind_textdomain_codeset(text_domain, user.codeset());
}

const char* translated(const char* english) noexcept
{
    return dgettext(text_domain, english);
}

const char* system_reason(int error_number) noexcept
{
    // The C library's own text, in the user's language and characters: its
    // translation is converted for the locale in use, so the user's is put
    // in use for the call alone. What it gives outlives the locale object:
    // the library's catalog, or its own table.
    const user_locale user;
    if (user.get() == nullptr) {
        return std::strerror(error_number);  // NOLINT(concurrency-mt-unsafe): one thread only
    }
    const locale_t earlier = uselocale(user.get());
    const char* reason = std::strerror(error_number);  // NOLINT(concurrency-mt-unsafe): one thread only
    (void)uselocale(earlier);
    return reason;
}

}  // namespace rubrica::platform
