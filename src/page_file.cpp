#include "page_file.hpp"

#include "records_file.hpp"
#include "shared_folder.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace rubrica {

namespace {

// The fresh files' names: this, then six letters or digits.
constexpr std::string_view fresh_prefix = ".rubrica-page-";
constexpr std::size_t fresh_letters = 6;

// The folder part of a path, with its last separator; empty for a bare name.
[[nodiscard]] std::string_view folder_of(std::string_view path) noexcept
{
    const std::size_t end = path.find_last_of(platform::folder_separators());
    return end == std::string_view::npos ? std::string_view{} : path.substr(0, end + 1);
}

[[nodiscard]] bool is_letter_or_digit(char character) noexcept
{
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9');
}

[[nodiscard]] bool is_fresh_file_name(std::string_view name) noexcept
{
    return name.size() == fresh_prefix.size() + fresh_letters && name.starts_with(fresh_prefix) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(fresh_prefix.size()), name.end(), is_letter_or_digit);
}

[[nodiscard]] platform::file_name new_fresh_file_name() noexcept
{
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    platform::file_name name{};
    std::copy(fresh_prefix.begin(), fresh_prefix.end(), name.begin());
    std::uint64_t number = platform::unpredictable_number();
    for (std::size_t letter = 0; letter < fresh_letters; ++letter, number /= letters.size()) {
        name.at(fresh_prefix.size() + letter) = letters[number % letters.size()];
    }
    return name;
}

// Where a fresh file can't be made or can't replace the old page by the
// rules of this folder, file or file system: the page is written in place.
[[nodiscard]] bool is_refused_here(const std::error_code& failure) noexcept
{
    return failure == std::errc::permission_denied || failure == std::errc::operation_not_permitted ||
           failure == std::errc::read_only_file_system;
}

}  // namespace

page_file::~page_file()
{
    stream_.reset();
    if (fresh_[0] != '\0') {
        platform::remove_file(folder_, fresh_.data());
    }
    removal_.reset();
}

std::error_code page_file::find_link_end(const char* name) noexcept
{
    // As many links as the kernel follows, no more.
    const auto too_long = std::make_error_code(std::errc::filename_too_long);
    if (!platform::join_path(target_, {}, name)) {
        return too_long;
    }
    platform::path_text link{};
    platform::path_text next{};
    for (int followed = 0; followed <= 40; ++followed) {
        if (const std::error_code failure = platform::link_target(target_.data(), link)) {
            return failure;
        }
        if (link[0] == '\0') {
            return {};
        }
        // A relative link leads on from its own folder; through `next`,
        // since that folder is part of the target itself.
        const std::string_view leads_to{link.data()};
        const std::string_view folder = platform::is_absolute_path(leads_to) ? std::string_view{} : folder_of(target_.data());
        if (!platform::join_path(next, folder, leads_to) || !platform::join_path(target_, {}, next.data())) {
            return too_long;
        }
    }
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

std::error_code page_file::open(const char* name, const std::optional<platform::file_identity>& records) noexcept
{
    // What stands at the name now, by the rules for links and shared folders.
    const platform::opened_file existing = open_own_file(name, platform::open_purpose::page);
    if (existing.failure && existing.failure != std::errc::no_such_file_or_directory) {
        return existing.failure;
    }
    platform::owned_file old_page{existing.failure ? -1 : existing.file};
    std::optional<platform::file_status> old_status;
    if (old_page.get() >= 0) {
        old_status = platform::status_of(old_page.get());
        if (old_status->failure) {
            return old_status->failure;
        }
        // Checked on the very file opened: a link made during the run counts too.
        if (const std::optional<platform::file_identity> old = platform::identity_of(old_page.get());
            old && records && *old == *records) {
            return make_error_code(data_file_error::same_file);
        }
        if (old_status->kind != platform::file_kind::regular) {
            platform::opened_stream device = platform::stream_of(old_page.release(), "w");
            stream_ = std::move(device.stream);
            return device.failure;
        }
    }
    if (const std::error_code failure = find_link_end(name)) {
        return failure;
    }
    const std::string_view folder = folder_of(target_.data());
    name_at_ = folder.size();
    if (const std::error_code failure = folder_.hold(folder)) {
        return failure;
    }
    if (!old_status || platform::can_be_replaced_whole(old_page.get())) {
        const std::error_code failure = start_fresh_file(old_status ? &*old_status : nullptr);
        if (!failure || !old_status || !is_refused_here(failure)) {
            return failure;
        }
    }
    return start_in_place(old_page.release());
}

std::error_code page_file::start_fresh_file(const platform::file_status* like) noexcept
{
    // A name someone has already is given up for another.
    constexpr int tries = 100;
    platform::opened_file fresh{-1, std::make_error_code(std::errc::file_exists)};
    for (int tried = 0; tried < tries && fresh.failure == std::errc::file_exists; ++tried) {
        fresh_ = new_fresh_file_name();
        // Before the file exists, so that no moment is left when an ending signal would leave it.
        removal_.emplace(folder_, fresh_.data());
        fresh = platform::create_new_file(folder_, fresh_.data(), like);
        if (fresh.failure) {
            removal_.reset();
        }
    }
    if (fresh.failure) {
        fresh_[0] = '\0';
        return fresh.failure;
    }
    way_ = way::replaced_whole;
    platform::opened_stream opened = platform::stream_of(fresh.file, "w");
    stream_ = std::move(opened.stream);
    return opened.failure;
}

std::error_code page_file::start_in_place(int old_page) noexcept
{
    way_ = way::written_in_place;
    if (const std::error_code failure = platform::cut_to(old_page, 0)) {
        platform::close_file(old_page);
        return failure;
    }
    platform::opened_stream opened = platform::stream_of(old_page, "w");
    stream_ = std::move(opened.stream);
    return opened.failure;
}

std::error_code page_file::put_in_place() noexcept
{
    // Synced first: a power loss must not leave an empty page in the old one's place.
    std::error_code failure = platform::flush(stream_.get());
    if (!failure && way_ != way::into_a_device) {
        failure = platform::sync_file(platform::descriptor_of(stream_.get()));
    }
    if (const std::error_code closing = platform::close_stream(std::move(stream_)); closing && !failure) {
        failure = closing;
    }
    if (way_ == way::replaced_whole && !failure) {
        failure = platform::rename_over(folder_, fresh_.data(), target_.data() + name_at_);
        if (!failure) {
            fresh_[0] = '\0';
        }
    }
    return failure;
}

void remove_pages_left_behind() noexcept
{
    platform::held_folder here;
    if (here.hold({})) {
        return;
    }
    platform::for_each_name(here, [&here](const char* name) {
        if (!is_fresh_file_name(name)) {
            return;
        }
        const platform::file_status status = platform::status_at(here, name);
        if (!status.failure && status.kind == platform::file_kind::regular && status.owner == platform::current_user()) {
            platform::remove_file(here, name);
        }
    });
}

}  // namespace rubrica
