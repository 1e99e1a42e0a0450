#pragma once

#include "html_report.hpp"
#include "file_streams.hpp"
#include "page_file.hpp"
#include "records_file.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace rubrica {

// What a run that wrote the first `count` records of `bytes` has stored.
inline records_digest digest_of(std::string_view bytes, std::size_t count)
{
    records_digest stored;
    for (std::size_t at = 0; at < count; ++at) {
        contact_record record{};
        std::memcpy(&record, bytes.substr(at * record_size, record_size).data(), record_size);
        stored.add(record);
    }
    return stored;
}

// The page "prova.html" made from the file "prova" in the current folder,
// each opened with the mode given, as the program makes it.
inline std::optional<file_failure> page_from_files(const records_digest& stored, const char* data_mode = "rb",
                                                   const char* page_mode = "w")
{
    const platform::opened_stream data = platform::open_stream(data_file_name, data_mode);
    platform::opened_stream page = platform::open_stream(page_file_name, page_mode);
    if (data.failure || page.failure) {
        return file_failure{data.failure ? data_file_name : page_file_name, data.failure ? data.failure : page.failure};
    }
    const auto rows = std::make_unique<io_block>();
    records_reader records{data.stream.get(), stored};
    std::optional<file_failure> failure = write_report(records, page.stream.get(), *rows);
    if (const std::error_code error = platform::close_stream(std::move(page.stream)); error && !failure) {
        failure = file_failure{page_file_name, error};
    }
    return failure;
}

}  // namespace rubrica
