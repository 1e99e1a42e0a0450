#pragma once

// Why a second run in the same folder is turned away: the data file is held
// against every other run for as long as one run has it open.

#include <cstdio>

namespace rubrica::platform {

// Opens the data file for one run: held against every other run of the
// program until the stream is closed. Left as it is: what it holds is the
// last run's until the caller empties it (empty_file).
class data_file_claim {
public:
    // The file opened as open_own_file opens the records, for binary
    // writing and reading back. Null on failure, with errno telling why, or
    // with held_by_another_run() when that is why.
    [[nodiscard]] std::FILE* open_held(const char* path);
    [[nodiscard]] bool held_by_another_run() const noexcept { return held_elsewhere_; }

private:
    bool held_elsewhere_ = false;
};

}  // namespace rubrica::platform
