#pragma once

// The system's reason for a failure, as the rest of the program reports it.

#include <cerrno>
#include <system_error>

namespace rubrica {

// errno as an error code, never empty: some C libraries fail without setting it.
[[nodiscard]] inline std::error_code last_system_error() noexcept
{
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

// Runs `step`, which says false and sets errno when it fails; its failure, or none.
template <typename Step>
[[nodiscard]] std::error_code failure_of(Step&& step)
{
    errno = 0;
    return step() ? std::error_code{} : last_system_error();
}

}  // namespace rubrica
