#pragma once

#include "html_report.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace rubrica {

// What a run that wrote the first `count` records of `bytes` has stored.
inline records_tally tally_of(std::string_view bytes, std::size_t count)
{
    records_tally stored;
    for (std::size_t at = 0; at < count; ++at) {
        contact_record record{};
        std::memcpy(&record, bytes.substr(at * record_size, record_size).data(), record_size);
        stored.add(record);
    }
    return stored;
}

// The page "prova.html" made from the file "prova" in the current folder,
// each opened with the mode given, as the program makes it.
inline std::optional<file_failure> page_from_files(const records_tally& stored, const char* data_mode = "rb",
                                                   const char* page_mode = "w")
{
    const file_handle data = open_file(data_file_name, data_mode);
    file_handle page = open_file(page_file_name, page_mode);
    if (!data || !page) {
        return file_failure{!data ? data_file_name : page_file_name, last_system_error()};
    }
    const auto blocks = std::make_unique<report_blocks>();
    std::optional<file_failure> failure = write_report(data.get(), stored, page.get(), blocks->page_rows);
    if (const std::error_code error = close_file(std::move(page)); error && !failure) {
        failure = file_failure{page_file_name, error};
    }
    return failure;
}

}  // namespace rubrica
