// The command line: the help, the version, and arguments refused before
// any file is touched.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/wait.h>

namespace rubrica_test {
namespace {

using rubrica_test::PrintTo;

// Every run empties "prova": an argument the program doesn't know, such as a
// typo, is refused before any file is touched, and shown quoted, so that
// nothing in it can drive the terminal.
struct refused_case {
    // Becomes the test's name through case_name, so it keeps to letters, digits and underscores.
    const char* name;
    std::string argument;
    // The argument as the error message must quote it, byte for byte.
    std::string shown;
};

class UnknownArgument : public ::testing::TestWithParam<refused_case> {};

// Starts from a data file with one known contact, so that a run which opened it for writing would
// show, and checks the message, the status and that neither a page nor an opener came of it.
TEST_P(UnknownArgument, IsRefusedWithStatusTwoAndNoFileIsTouched)
{
    const sandbox box;
    const std::string earlier = record_bytes("Vecchio", "Contatto", "99");
    write_file(box.work() / "prova", earlier);
    // The refused argument stands between two valid ones: neither the version before it nor the
    // help after it may be printed.
    pty_session run{box, run_options{.arguments = {"-V", GetParam().argument, "--help"}}};
    const int status = run.wait_exit();
    ASSERT_TRUE(exited_with(status, 2));
    EXPECT_EQ(run.output(), "");
    EXPECT_EQ(run.errors(), "rubrica: unrecognized argument " + GetParam().shown +
                                "\nTry 'rubrica --help' for more information.\n");
    EXPECT_EQ(box.data_file(), earlier) << "the last run's contacts are kept";
    EXPECT_FALSE(std::filesystem::exists(box.work() / "prova.html"));
    EXPECT_FALSE(box.opener_ran());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, UnknownArgument,
    ::testing::Values(refused_case{"short_switch", "-n", "'-n'"}, refused_case{"long_switch", "--bogus", "'--bogus'"},
                      refused_case{"file_name", "altro.dat", "'altro.dat'"},
                      refused_case{"two_switches_in_one", "-hV", "'-hV'"},
                      refused_case{"windows_help_elsewhere", "/?", "'/?'"}, refused_case{"empty", "", "''"},
                      refused_case{"terminal_title_sequence", "\x1b]0;pwned\a", "''$'\\033'']0;pwned'$'\\a'"},
                      refused_case{"line_end", "a\nb", "'a'$'\\n''b'"},
                      refused_case{"single_quote", "it's", "'it'\\''s'"},
                      refused_case{"accented_letter", "caff\xc3\xa8", "'caff\xc3\xa8'"},
                      refused_case{"byte_of_no_character", "a\xff", "'a'$'\\377'"},
                      refused_case{"delete", "a\x7f" "b", "'a'$'\\177''b'"},
                      refused_case{"eight_bit_control", "\xc2\x9b" "2J", "''$'\\302\\233''2J'"}),
    case_name{});

struct information_case {
    const char* name;  // the argument
    std::string output;
};

class Information : public ::testing::TestWithParam<information_case> {};

// Uses the same known contact as the refusals do: printing information must end with status 0 and
// leave the contact where it was.
TEST_P(Information, IsPrintedAndNoFileIsTouched)
{
    const sandbox box;
    const std::string earlier = record_bytes("Vecchio", "Contatto", "99");
    write_file(box.work() / "prova", earlier);
    pty_session run{box, run_options{.arguments = {GetParam().name}}};
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(run.output(), GetParam().output);
    EXPECT_EQ(run.errors(), "");
    EXPECT_EQ(box.data_file(), earlier) << "the last run's contacts are kept";
    EXPECT_FALSE(std::filesystem::exists(box.work() / "prova.html"));
    EXPECT_FALSE(box.opener_ran());
}

INSTANTIATE_TEST_SUITE_P(Arguments, Information,
                         ::testing::Values(information_case{"--help", std::string{help_text}},
                                           information_case{"-h", std::string{help_text}},
                                           information_case{"--version", version_text(RUBRICA_VERSION)},
                                           information_case{"-V", version_text(RUBRICA_VERSION)}),
                         [](const ::testing::TestParamInfo<information_case>& test) {
                             const std::string_view argument{test.param.name};
                             // Test names can't hold dashes, so `--help` becomes `help` and `-h`
                             // becomes `h`, which keeps the four names distinct. An argument of
                             // dashes alone would make substr throw.
                             return std::string{argument.substr(argument.find_first_not_of('-'))};
                         });

// The manual is pointed to only where `man rubrica` finds it: installed
// beside the program, as a package puts it.
TEST(Information, TheHelpPointsToTheManualOnlyWhereItIsInstalled)
{
    const sandbox box;
    run_options installed{.arguments = {"--help"}};
    installed.environment.emplace_back("RUBRICA_PROGRAM", install_program(box).string());
    pty_session run{box, installed};
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(run.output(), std::string{help_text} + "\nMore in the manual: man rubrica\n");
}

// A help or a version that can't be written is told, as a failed write of
// any other program's is, and the status says so.
class WriteError : public ::testing::TestWithParam<const char*> {};

TEST_P(WriteError, OfTheInformationIsToldWithStatusOne)
{
    const sandbox box;
    run_options options{.arguments = {GetParam()}};
    // Opening /dev/full works and each write to it fails with ENOSPC, so the failure comes from
    // the write itself.
    options.output_to = "/dev/full";
    pty_session run{box, options};
    const int status = run.wait_exit();
    ASSERT_TRUE(exited_with(status, failed));
    EXPECT_EQ(run.errors(), "rubrica: write error: No space left on device\n");
    // Neither the data file nor a page was created on the way to the failure.
    EXPECT_TRUE(std::filesystem::is_empty(box.work()));
}

INSTANTIATE_TEST_SUITE_P(Arguments, WriteError, ::testing::Values("--help", "-V"),
                         [](const ::testing::TestParamInfo<const char*>& test) {
                             // The second character tells the two apart: a dash in `--help`, a `V`
                             // in `-V`.
                             return std::string{test.param[1] == '-' ? "help" : "version"};
                         });

}  // namespace
}  // namespace rubrica_test
