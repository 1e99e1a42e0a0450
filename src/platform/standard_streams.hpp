#pragma once

// The standard streams as the dialogue uses them: the screen gathered into
// few writes, and the words read in blocks.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <streambuf>
#include <system_error>
#include <utility>

namespace rubrica::platform {

// Standard output through a buffer of our own. It goes out when flushed,
// when full, or just before the program waits for input, so a prompt whose
// answer was typed ahead costs no write of its own. After a failure the rest
// is dropped and the run goes on; the first failure is kept for its end.
// Output left non-blocking by another program is waited for, never dropped.
class screen_buffer : public std::streambuf {
public:
    // Many cycles of text with their prompts and questions: a paste of
    // thousands of contacts goes out in a few blocks, each costing a sync.
    static constexpr std::size_t block_size = std::size_t{256} * 1024;

    screen_buffer() = default;
    [[nodiscard]] std::error_code failure() const noexcept { return failure_; }
    // Runs just before any text goes out, so that what the text shows as
    // stored is stored first; when it says false, the text is dropped, as
    // after a failure. None: the text goes out as it is.
    void before_each_send(std::function<bool()> step) noexcept { before_a_send_ = std::move(step); }
    // Whether what went out last ends inside a line, as a question does.
    [[nodiscard]] bool ends_inside_a_line() const noexcept { return line_open_; }
    // After the job was stopped and continued, the shell's lines came after
    // the screen's last one: that line (a prompt, the question) is shown
    // again on a line of its own, as line editors do; once, however many
    // continues come before the next text.
    void show_the_last_line_again() noexcept;
    // What is gathered and not yet sent, dropped: the screen is about to be
    // cleared of it.
    void drop_unsent() noexcept { used_ = 0; }

protected:
    int_type overflow(int_type byte) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

private:
    void send(std::span<const char> bytes) noexcept;
    void send_buffered() noexcept;
    void remember_the_last_line(std::span<const char> sent) noexcept;

    std::function<bool()> before_a_send_;
    std::array<char, block_size> block_{};
    std::size_t used_ = 0;
    std::error_code failure_;
    bool line_open_ = false;
    // The text sent since the last line end, as far as a prompt goes.
    std::array<char, 128> last_line_{};
    std::size_t last_line_size_ = 0;
    // Whether the last line was shown again and nothing came after it: a
    // continue that comes twice shows it once.
    bool shown_again_ = false;
};

// Whether standard error goes to the very terminal that standard output
// does, where what is told there continues the screen's last line.
[[nodiscard]] bool errors_share_the_screen() noexcept;

// What reading typed text leaves for the next read, where the platform
// converts it on the way (Windows' console, whose UTF-16 becomes UTF-8):
// half a UTF-16 pair, whether Ctrl+Z ended the input, and whether standard
// input is the console at all, once known; and, with job control (POSIX),
// whether the read was stopped and continued.
struct typed_text_state {
    char16_t carried_unit = 0;
    bool ended = false;
    enum class source { unknown, console, other } from = source::unknown;
    // Where the platform has job control: the read was stopped and
    // continued, and gave nothing yet, so that the prompt is shown again.
    bool continued = false;
};

// Standard input in blocks. The screen is flushed before every wait, and a
// read error ends the input as its end does, but is kept for the run's end.
// A stream left non-blocking by another program is waited for, as any other.
class words_buffer : public std::streambuf {
public:
    // Words typed ahead by the thousand come in a few reads.
    static constexpr std::size_t block_size = std::size_t{16} * 1024;

    explicit words_buffer(screen_buffer& screen);
    [[nodiscard]] std::error_code failure() const noexcept { return failure_; }

    // Runs just before each wait for words, before the screen is flushed;
    // when it says false, there is no wait: the words end there. None: the
    // screen alone.
    void before_each_wait(std::function<bool()> step) noexcept { before_a_wait_ = std::move(step); }

    // For the key read, when standard input is the terminal: the byte right
    // after the end of the line that holds the words read so far, taken out
    // of the words, as a paste of contacts and answers puts a key there.
    // Empty when the words read in hold no such byte.
    [[nodiscard]] std::optional<unsigned char> take_key_after_line() noexcept;
    // The screen whose prompts the words answer.
    [[nodiscard]] screen_buffer& screen() const noexcept { return screen_; }

protected:
    int_type underflow() override;

private:
    screen_buffer& screen_;
    std::function<bool()> before_a_wait_;
    std::array<char, block_size> block_{};
    typed_text_state typed_;
    std::error_code failure_;
};

}  // namespace rubrica::platform
