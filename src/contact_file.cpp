#include "contact_file.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace rubrica {

std::string_view field_text(const contact_field& field) noexcept
{
    const void* terminator = std::memchr(field.data(), '\0', field_text_max);
    const std::size_t length =
        terminator == nullptr ? field_text_max : static_cast<std::size_t>(static_cast<const char*>(terminator) - field.data());
    return {field.data(), length};
}

void file_closer::operator()(std::FILE* file) const noexcept
{
    // Only reached for a file whose errors no longer matter; close_file is the checked way.
    (void)std::fclose(file);
}

file_handle open_file(const char* path, const char* mode) noexcept
{
    return file_handle{std::fopen(path, mode)};
}

std::error_code close_file(file_handle file) noexcept
{
    errno = 0;
    if (std::fclose(file.release()) != 0) {
        return last_system_error();
    }
    return {};
}

std::error_code append_record(std::FILE* file, const contact_record& record) noexcept
{
    errno = 0;
    if (std::fwrite(&record, record_size, 1, file) != 1 || std::fflush(file) != 0) {
        return last_system_error();
    }
    return {};
}

read_result read_record(std::FILE* file, contact_record& record) noexcept
{
    errno = 0;
    if (std::fread(&record, record_size, 1, file) == 1) {
        return read_result::record;
    }
    return std::ferror(file) != 0 ? read_result::error : read_result::end;
}

namespace {

class data_file_category_type : public std::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "rubrica data file"; }
    [[nodiscard]] std::string message(int code) const override
    {
        switch (static_cast<data_file_error>(code)) {
        case data_file_error::in_use:
            return "in use by another run in this folder";
        case data_file_error::shrank:
            return "shorter than the records written to it";
        }
        return "unknown failure";
    }
};

}  // namespace

std::error_code make_error_code(data_file_error error) noexcept
{
    static const data_file_category_type category;
    return {static_cast<int>(error), category};
}

}  // namespace rubrica
