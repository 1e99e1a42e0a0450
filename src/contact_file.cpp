#include "contact_file.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <numeric>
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

void records_tally::add(const contact_record& record) noexcept
{
    // Word by word, each mixed in and multiplied, so that a byte changed or
    // moved anywhere in the run's records changes the digest.
    constexpr std::uint64_t prime = 0x100000001b3U;
    std::array<std::uint64_t, (record_size + 7) / 8> words{};
    std::memcpy(words.data(), &record, record_size);
    digest_ = std::accumulate(words.begin(), words.end(), digest_,
                              [](std::uint64_t digest, std::uint64_t word) { return (digest ^ word) * prime; });
    ++count_;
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

[[nodiscard]] const char* data_file_error_text(int code) noexcept
{
    switch (static_cast<data_file_error>(code)) {
    case data_file_error::in_use:
        return "in use by another run in this folder";
    case data_file_error::shrank:
        return "shorter than the records written to it";
    case data_file_error::changed:
        return "changed by someone else since the records were written to it";
    case data_file_error::same_file:
        return "the same file as prova";
    }
    return "unknown failure";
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
    return std::strerror(reason.value());  // NOLINT(concurrency-mt-unsafe): one thread only
}

}  // namespace rubrica
