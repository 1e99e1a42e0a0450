#pragma once

// What the process puts right before anything else, at the start of a run.
//
// A program started with one of its standard streams closed (`rubrica >&-`,
// as some scripts and daemons do) would give that descriptor number to the
// next file it opens: the data file could become standard output, and the
// screen's text would land among the records. So each closed standard
// descriptor is filled first with the null device, as gnulib's stdopen does.
// The null device is opened for reading and writing alike, so that
// whichever of the three it stands for, the stream works as its kind
// expects: input ends at once, output is thrown away.
//
// A write past the file size limit (ulimit -f) would end the program with
// SIGXFSZ half-way through a record; with the signal ignored for the whole
// run, the write fails with "File too large", which the program tells,
// cutting the file back to whole records.

#include <system_error>

namespace rubrica::platform {

// The file a closed standard descriptor is filled with.
inline constexpr const char* null_device_name = "/dev/null";

// Both jobs above, before any file is opened. A closed standard descriptor
// that can't be filled is a failure: the run can't go on without letting a
// file of its own take that number.
[[nodiscard]] std::error_code start_up() noexcept;

}  // namespace rubrica::platform
