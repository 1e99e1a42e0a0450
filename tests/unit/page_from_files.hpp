#pragma once

#include "html_report.hpp"

#include <optional>

namespace rubrica {

// The page "prova.html" made from the file "prova" in the current folder,
// each opened with the mode given, as the program makes it.
inline std::optional<file_failure> page_from_files(long data_size, const char* data_mode = "rb",
                                                   const char* page_mode = "w")
{
    const file_handle data = open_file(data_file_name, data_mode);
    file_handle page = open_file(page_file_name, page_mode);
    if (!data || !page) {
        return file_failure{!data ? data_file_name : page_file_name, last_system_error()};
    }
    const report_blocks blocks;
    std::optional<file_failure> failure = write_report(data.get(), data_size, page.get(), *blocks.page_rows);
    if (const std::error_code error = close_file(std::move(page)); error && !failure) {
        failure = file_failure{page_file_name, error};
    }
    return failure;
}

}  // namespace rubrica
