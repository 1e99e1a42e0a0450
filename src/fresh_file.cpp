#include "fresh_file.hpp"

#include <algorithm>
#include <cstdint>

namespace rubrica {

namespace {

[[nodiscard]] bool is_letter_or_digit(char character) noexcept
{
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9');
}

[[nodiscard]] platform::file_name new_name() noexcept
{
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    platform::file_name name{};
    std::copy(fresh_file::name_prefix.begin(), fresh_file::name_prefix.end(), name.begin());
    std::uint64_t number = platform::unpredictable_number();
    for (std::size_t letter = 0; letter < fresh_file::name_letters; ++letter, number /= letters.size()) {
        name.at(fresh_file::name_prefix.size() + letter) = letters[number % letters.size()];
    }
    return name;
}

}  // namespace

bool fresh_file::is_fresh_file_name(std::string_view name) noexcept
{
    return name.size() == name_prefix.size() + name_letters && name.starts_with(name_prefix) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(name_prefix.size()), name.end(), is_letter_or_digit);
}

fresh_file::~fresh_file()
{
    remove();
}

void fresh_file::remove_from_a_handler(const void* context) noexcept
{
    const auto* file = static_cast<const fresh_file*>(context);
    platform::remove_file(*file->folder_, file->name_.data());
}

void fresh_file::remove() noexcept
{
    if (name_[0] != '\0') {
        platform::remove_file(*folder_, name_.data());
        name_[0] = '\0';
    }
    removal_.reset();
    file_.reset(-1);
}

std::error_code fresh_file::make(const platform::held_folder& folder, bool to_take_an_old_files_metadata) noexcept
{
    folder_ = &folder;
    // A name someone has already is given up for another.
    constexpr int tries = 100;
    std::error_code failure = std::make_error_code(std::errc::file_exists);
    for (int tried = 0; tried < tries && failure == std::errc::file_exists; ++tried) {
        name_ = new_name();
        // Registered before the file exists, so that no moment is left when
        // an ending signal would leave it behind.
        removal_.emplace(removal_step_);
        const platform::opened_file made = platform::create_new_file(folder, name_.data(), to_take_an_old_files_metadata);
        failure = made.failure;
        if (!failure) {
            file_.reset(made.file);
            // Locked, and still at its name: else another run's clean-up
            // took it between the two, and another name is tried.
            const bool held = !platform::lock_against_others(made.file) &&
                              platform::identity_at(folder, name_.data()) == platform::identity_of(made.file);
            failure = held ? std::error_code{} : std::make_error_code(std::errc::file_exists);
        }
        if (failure) {
            name_[0] = '\0';
            remove();
        }
    }
    return failure;
}

std::error_code fresh_file::take_metadata_of(int old_file) noexcept
{
    // What the old page has besides its bytes, given in this order:
    // 1. its owner and group, first, since giving a file away takes its
    //    set-id bits;
    // 2. its extended attributes (access lists, security labels, the user's
    //    own), and none that it lacks;
    // 3. every mode bit, set-id and sticky bits too, last, since an access
    //    list given sets the group's bits; then looked at again.
    // It could not be kept, and the page goes in place, on any failure to
    // give one of them, whatever the system's reason, or on a mode bit the
    // system dropped without a word (a set-group-id bit for a group the user
    // is not in).
    const platform::file_status wanted = platform::status_of(old_file);
    platform::file_status made = platform::status_of(file_.get());
    std::error_code failure = wanted.failure ? wanted.failure : made.failure;
    if (!failure && (made.owner != wanted.owner || made.group != wanted.group)) {
        failure = platform::give_owner(file_.get(), wanted.owner, wanted.group);
        metadata_changed_ = true;
    }
    if (!failure) {
        const platform::attributes_given attributes = platform::give_attributes(old_file, file_.get());
        failure = attributes.failure;
        metadata_changed_ = metadata_changed_ || attributes.changed;
    }
    if (!failure) {
        made = platform::status_of(file_.get());
        failure = made.failure;
    }
    if (!failure && made.permissions != wanted.permissions) {
        metadata_changed_ = true;
        failure = platform::give_mode(file_.get(), wanted.permissions);
        if (!failure) {
            made = platform::status_of(file_.get());
            failure = made.failure;
        }
    }
    if (!failure && made.permissions != wanted.permissions) {
        failure = std::make_error_code(std::errc::operation_not_permitted);
    }
    return failure;
}

platform::opened_stream fresh_file::stream() const noexcept
{
    const platform::opened_file copy = platform::duplicate(file_.get());
    return copy.failure ? platform::opened_stream{nullptr, copy.failure} : platform::stream_of(copy.file, "w");
}

std::error_code fresh_file::sync() const noexcept
{
    return platform::sync_file(file_.get(), metadata_changed_);
}

std::error_code fresh_file::rename_over(const char* name) noexcept
{
    // Where it must be closed for that, another run may remove it meanwhile,
    // as it may anything of this name pattern that no run holds.
    if (!platform::renames_open_files()) {
        file_.reset(-1);
    }
    const std::error_code failure = platform::rename_over(*folder_, name_.data(), name);
    if (!failure) {
        name_[0] = '\0';
        remove();
    } else if (file_.get() < 0) {
        // Opened again, for its bytes to be written in place.
        const platform::opened_file again = platform::open_to_read_in(*folder_, name_.data());
        file_.reset(again.failure ? -1 : again.file);
        reopen_failure_ = again.failure;
    }
    return failure;
}

}  // namespace rubrica
