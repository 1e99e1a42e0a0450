#pragma once

// Why a second run in the same folder is turned away: the data file is held
// against every other run for as long as one run needs it.

#include <cstdio>

namespace rubrica::platform {

// The data file, held against every other run of the program for as long as
// the claim lives, and emptied only once it is held.
class data_file_claim {
public:
    data_file_claim() = default;
    data_file_claim(const data_file_claim&) = delete;
    data_file_claim& operator=(const data_file_claim&) = delete;
    data_file_claim(data_file_claim&&) = delete;
    data_file_claim& operator=(data_file_claim&&) = delete;
    ~data_file_claim();

    // The file opened for binary writing, empty. Null on failure, with errno
    // telling why, or with held_by_another_run() when that is why.
    [[nodiscard]] std::FILE* open_emptied(const char* path);
    [[nodiscard]] bool held_by_another_run() const noexcept { return held_elsewhere_; }
    void release() noexcept;

private:
    int lock_ = -1;
    bool held_elsewhere_ = false;
};

}  // namespace rubrica::platform
