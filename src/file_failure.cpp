#include "file_failure.hpp"

#include "platform/messages.hpp"

#include <ostream>
#include <string>

namespace rubrica {

namespace {

[[nodiscard]] const char* data_file_error_text(int code) noexcept
{
    // Each is the reason after "rubrica: prova: ", or after another file's
    // name for the last; "prova" is a file's name and stays as it is.
    switch (static_cast<data_file_error>(code)) {
    case data_file_error::in_use:
        // TRANSLATORS: after "rubrica: prova: ": another rubrica holds the data file.
        return platform::translated("in use by another run in this folder");
    case data_file_error::held_by_another_program:
        // TRANSLATORS: after "rubrica: prova: ": a program that is not rubrica has the data file open.
        return platform::translated("held open by another program");
    case data_file_error::shrank:
        // TRANSLATORS: after "rubrica: prova: ": something outside cut the data file during the run.
        return platform::translated("shorter than the records written to it");
    case data_file_error::changed:
        // TRANSLATORS: after "rubrica: prova: ": something outside rewrote the data file during the run.
        return platform::translated("changed by someone else since the records were written to it");
    case data_file_error::same_file:
        // TRANSLATORS: after "rubrica: prova.html: " or "rubrica: standard output: "; "prova" stays as it is.
        return platform::translated("the same file as prova");
    }
    // TRANSLATORS: a reason after a file's name, where none better is known.
    return platform::translated("unknown failure");
}

class data_file_category_type : public std::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "rubrica data file"; }
    [[nodiscard]] std::string message(int code) const override { return data_file_error_text(code); }
};

[[nodiscard]] const std::error_category& data_file_category() noexcept
{
    static const data_file_category_type category;
    return category;
}

}  // namespace

std::error_code make_error_code(data_file_error error) noexcept
{
    return {static_cast<int>(error), data_file_category()};
}

const char* reason_text(const std::error_code& reason) noexcept
{
    if (reason.category() == data_file_category()) {
        return data_file_error_text(reason.value());
    }
    // The C library's text, as the generic category's message is, but
    // from its own table rather than a new string.
    return platform::system_reason(reason.value());
}

void write_filled(std::ostream& out, std::string_view text, std::string_view value)
{
    const std::size_t place = text.find("%s");
    if (place == std::string_view::npos) {
        out << text;
        return;
    }
    out << text.substr(0, place) << value << text.substr(place + 2);
}

}  // namespace rubrica
