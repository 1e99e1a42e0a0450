// The terminal session's logic, once for every platform, over the short
// primitives that windows/terminal.cpp and posix/terminal.cpp each give.

#include "platform/terminal.hpp"
#include "platform/terminal_parts.hpp"

#include <string_view>
#include <tuple>
#include <utility>

namespace rubrica::platform {

terminal_session::terminal_session(std::ostream& screen, words_buffer& words, std::function<bool()> before_a_wait)
    : screen_{screen}, words_{words}, before_a_wait_{std::move(before_a_wait)},
      device_{open_terminal_device(failure_)}, clearing_{clearing_for(device_.get())},
      keys_among_words_{keys_come_among_words(device_.get())}
{
}

terminal_session::~terminal_session() = default;

void terminal_session::clear_screen() const
{
    switch (clearing_) {
    case clearing::none:
        return;
    case clearing::as_text:
        // Goes out with the text that follows, in one write.
        screen_ << clear_sequence;
        return;
    case clearing::through_console:
        // What is not yet sent would be cleared at once: it is dropped, so
        // that contacts typed ahead still cost one write and one sync.
        words_.screen().drop_unsent();
        clear_through_console();
        return;
    }
}

std::optional<unsigned char> terminal_session::read_key()
{
    if (!device_) {
        return std::nullopt;
    }
    // Back in line mode after the last key, the terminal hands over all that
    // was typed since as one line; a key pasted after the words is there.
    if (const std::optional<unsigned char> pasted = keys_among_words_ ? words_.take_key_after_line() : std::nullopt) {
        return pasted;
    }
    // A key typed ahead is taken at once. Only before a real wait is
    // whatever the screen shows as stored made safe, or the entry ended if
    // it can't be, and the screen sent, so the question is there to answer:
    // once for the whole read, however often a signal makes it try again.
    bool ready_to_wait = false;
    const std::function<bool()> before_the_wait = [this, &ready_to_wait] {
        if (!ready_to_wait && before_a_wait_()) {
            screen_.flush();
            ready_to_wait = true;
        }
        return ready_to_wait;
    };
    bool wait = false;
    for (;;) {
        const key_attempt attempt = wait ? wait_for_key(*device_, before_the_wait) : take_typed_key(*device_);
        switch (attempt.result) {
        case key_outcome::key:
            return attempt.key;
        case key_outcome::no_key:
            return std::nullopt;
        case key_outcome::not_yet:
            wait = true;
            break;
        case key_outcome::interrupted:
            // Carried out at the next try: a stop, a continue, raw mode again.
            break;
        case key_outcome::continued:
            // The shell's lines came after the question: it is asked again.
            words_.screen().show_the_last_line_again();
            break;
        }
    }
}

void terminal_session::discard_typed_keys() const
{
    if (device_) {
        drop_typed_keys(*device_);
    }
}

void wait_for_a_key_to_close(std::ostream& screen, std::string_view prompt)
{
    std::error_code failure;
    const std::unique_ptr<terminal_device, terminal_device_release> device = open_terminal_device(failure);
    if (!device) {
        return;
    }
    // Only a key pressed once the prompt shows closes the window: one typed
    // before it was meant for the run.
    drop_typed_keys(*device);
    std::ignore = wait_for_key(*device, [&screen, prompt] {
        screen << prompt << std::flush;
        return true;
    });
    screen << '\n' << std::flush;
}

}  // namespace rubrica::platform
