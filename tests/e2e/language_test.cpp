// The program's own texts in the user's language: Italian where the locale
// asks for it and the catalog is installed, English otherwise. The dialogue
// is the same in every language.

#include "pty_session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace rubrica_test {
namespace {

namespace fs = std::filesystem;
using rubrica_test::PrintTo;

constexpr std::string_view italian_help =
    "Uso: rubrica [--help | --version]\n"
    "\n"
    "Chiede al terminale dei contatti (nome, cognome, età) e aggiunge ciascuno\n"
    "al file \"prova\" nella cartella corrente. Poi li scrive come tabella in\n"
    "\"prova.html\" nella stessa cartella e apre la pagina nel browser. Entrambi i\n"
    "file sono sostituiti a ogni esecuzione.\n"
    "Ogni risposta è una parola sola: un cognome di due parole riempie anche l'età.\n"
    "\n"
    "  -h, --help     mostra questo aiuto e non tocca alcun file\n"
    "  -V, --version  mostra la versione e non tocca alcun file\n"
    "\n"
    "Altro nel manuale: man rubrica\n";
constexpr std::string_view italian_refusal =
    "rubrica: argomento non riconosciuto '-x'\n"
    "Usare 'rubrica --help' per maggiori informazioni.\n";
constexpr std::string_view english_refusal =
    "rubrica: unrecognized argument '-x'\n"
    "Try 'rubrica --help' for more information.\n";

// The program installed in the sandbox as a package puts it, catalog and
// manual beside it; skipped where the catalog was not built or the machine
// has no Italian locale, unless this machine must have both.
class installed_in_italian {
public:
    explicit installed_in_italian(const sandbox& box)
    {
        const fs::path catalog{RUBRICA_ITALIAN_CATALOG};
        locale_t italian = newlocale(LC_MESSAGES_MASK, "it_IT.UTF-8", nullptr);
        available_ = !catalog.empty() && fs::exists(catalog) && italian != nullptr;
        if (italian != nullptr) {
            freelocale(italian);
        }
        if (!available_) {
            return;
        }
        program_ = install_program(box);
        const fs::path catalogs = box.root() / "usr" / "share" / "locale" / "it" / "LC_MESSAGES";
        fs::create_directories(catalogs);
        fs::copy_file(catalog, catalogs / "rubrica.mo");
    }

    // Whether the test can run; if it can't, why, as the test's failure
    // where the machine must have it.
    [[nodiscard]] bool available() const
    {
        if (!available_) {
            const char* required = std::getenv("RUBRICA_REQUIRE_TRANSLATIONS");
            EXPECT_FALSE(required != nullptr && std::string_view{required} == "1")
                << "the Italian catalog and the it_IT.UTF-8 locale are required here";
        }
        return available_;
    }

    void use_in(run_options& options) const { options.environment.emplace_back("RUBRICA_PROGRAM", program_.string()); }

private:
    fs::path program_;
    bool available_ = false;
};

// However the locale is given, as the C library reads it.
struct language_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> unset;
    bool italian;
};

class Language : public ::testing::TestWithParam<language_case> {};

TEST_P(Language, OfTheHelpAndOfARefusalIsTheLocales)
{
    const sandbox box;
    const installed_in_italian installed{box};
    if (!installed.available()) {
        GTEST_SKIP() << "no Italian catalog or no it_IT.UTF-8 locale";
    }
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "help");
        run_options options{.arguments = {refused ? "-x" : "--help"}};
        installed.use_in(options);
        options.environment.insert(options.environment.end(), GetParam().environment.begin(),
                                   GetParam().environment.end());
        options.unset_environment = GetParam().unset;
        pty_session run{box, options};
        const int status = run.wait_exit();
        EXPECT_TRUE(refused ? exited_with(status, 2) : status == exited_ok);
        if (refused) {
            EXPECT_EQ(run.errors(), GetParam().italian ? italian_refusal : english_refusal);
        } else {
            EXPECT_EQ(run.output(), GetParam().italian ? std::string{italian_help}
                                                       : std::string{help_text} + "\nMore in the manual: man rubrica\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locales, Language,
    ::testing::Values(language_case{"lang", {{"LANG", "it_IT.UTF-8"}}, {"LC_MESSAGES"}, true},
                      // Characters in the C locale's ASCII: the catalog's UTF-8 is kept as it is.
                      language_case{"lc_messages_alone", {{"LC_MESSAGES", "it_IT.UTF-8"}}, {"LANG"}, true},
                      language_case{"lc_all_over_lc_messages", {{"LC_ALL", "it_IT.UTF-8"}}, {}, true},
                      language_case{"language_list", {{"LC_MESSAGES", "C.UTF-8"}, {"LANGUAGE", "fr:it"}}, {}, true},
                      // The C library's rule: no translation in the C locale, whatever LANGUAGE says.
                      language_case{"language_list_in_the_c_locale", {{"LANGUAGE", "it"}}, {}, false},
                      language_case{"another_language", {{"LANG", "de_DE.UTF-8"}}, {"LC_MESSAGES"}, false}),
    case_name{});

// Only the program's own texts change: the questions, the records and the
// page are the same bytes as in English.
TEST(Language, AnItalianRunAsksAsEverRunDoesAndTellsInItalian)
{
    const sandbox box;
    const installed_in_italian installed{box};
    if (!installed.available()) {
        GTEST_SKIP() << "no Italian catalog or no it_IT.UTF-8 locale";
    }
    run_options options{.words = "Mario Rossi 30\n"};
    installed.use_in(options);
    options.environment.emplace_back("LANG", "it_IT.UTF-8");
    options.unset_environment = {"LC_MESSAGES"};
    // No browser, so that the run tells where the page is.
    fs::remove(box.bin() / "xdg-open");
    fs::remove(box.bin() / "open");
    options.environment.emplace_back("PATH", "/nonexistent");
    pty_session run{box, options};
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok);
    EXPECT_EQ(run.output(), dialogue_output(1));
    EXPECT_EQ(run.errors(), "rubrica: prova.html: scritta, ma nessun browser l'ha aperta: " +
                                (fs::canonical(box.work()) / "prova.html").string() + "\n");
    EXPECT_EQ(box.data_file(), record_bytes("Mario", "Rossi", "30"));
    EXPECT_EQ(box.page(), page_bytes({{"Mario", "Rossi", "30"}}));
}

// A copy of the program whose folder's parent holds a catalog that someone
// else could have put there: its texts would reach the user's terminal, so
// the catalog is not read, and the texts stay English. The same layout of
// the user's own is read (installed_in_italian).
struct planted_catalog_case {
    const char* name;
    // Makes SHARED/share/locale someone else's to write.
    std::function<void(const fs::path& locale_folder)> give_away;
    bool root_only = false;
};

class PlantedCatalog : public ::testing::TestWithParam<planted_catalog_case> {};

TEST_P(PlantedCatalog, IsNeverRead)
{
    const sandbox box;
    const installed_in_italian installed{box};
    if (!installed.available()) {
        GTEST_SKIP() << "no Italian catalog or no it_IT.UTF-8 locale";
    }
    if (GetParam().root_only && geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    const fs::path shared = box.root() / "shared";
    fs::create_directories(shared / "mine");
    const fs::path locale_folder = shared / "share" / "locale";
    fs::create_directories(locale_folder / "it" / "LC_MESSAGES");
    fs::copy_file(RUBRICA_ITALIAN_CATALOG, locale_folder / "it" / "LC_MESSAGES" / "rubrica.mo");
    fs::copy_file(RUBRICA_EXECUTABLE, shared / "mine" / "rubrica");
    GetParam().give_away(locale_folder);
    run_options options{.arguments = {"-x"}};
    options.environment.emplace_back("RUBRICA_PROGRAM", (shared / "mine" / "rubrica").string());
    options.environment.emplace_back("LANG", "it_IT.UTF-8");
    options.unset_environment = {"LC_ALL", "LC_MESSAGES", "LANGUAGE"};
    pty_session run{box, options};
    EXPECT_TRUE(exited_with(run.wait_exit(), 2));
    EXPECT_EQ(run.errors(), english_refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PlantedCatalog,
    ::testing::Values(
        planted_catalog_case{"writable_by_anyone",
                             [](const fs::path& folder) { fs::permissions(folder, fs::perms::all); }},
        planted_catalog_case{"writable_by_the_group",
                             [](const fs::path& folder) {
                                 fs::permissions(folder, fs::perms::group_write, fs::perm_options::add);
                             }},
        planted_catalog_case{"another_users",
                             [](const fs::path& folder) {
                                 for (const fs::path& each : {folder.parent_path(), folder}) {
                                     ASSERT_EQ(chown(each.c_str(), 65534, 65534), 0);
                                 }
                             },
                             true}),
    case_name{});

// The user's locale and what it makes of a failure: the C library's
// reason in the locale's language and its own characters, as the program's
// texts are; and the same questions, records and page as in C.
struct character_set_case {
    const char* name;
    const char* locale;
    std::string folder_reason;
    // A text of the program's own, in the locale's characters.
    std::string help_with_an_accent;
};

class CharacterSet : public ::testing::TestWithParam<character_set_case> {};

TEST_P(CharacterSet, OfEveryMessageIsTheLocalesAndTheFilesStayTheSame)
{
    const sandbox box;
    const installed_in_italian installed{box};
    locale_t wanted = newlocale(LC_ALL_MASK, GetParam().locale, nullptr);
    const bool locale_there = wanted != nullptr;
    if (wanted != nullptr) {
        freelocale(wanted);
    }
    if (!installed.available() || !locale_there) {
        const char* required = std::getenv("RUBRICA_REQUIRE_TRANSLATIONS");
        EXPECT_FALSE(required != nullptr && std::string_view{required} == "1") << GetParam().locale << " is required here";
        GTEST_SKIP() << "no Italian catalog or no " << GetParam().locale << " locale";
    }
    const auto in_the_locale = [&](run_options options) {
        installed.use_in(options);
        options.environment.emplace_back("LANG", GetParam().locale);
        options.unset_environment = {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANGUAGE"};
        return options;
    };
    {
        fs::create_directory(box.work() / "prova");
        pty_session run{box, in_the_locale(run_options{.words = "Mario Rossi 30\n"})};
        EXPECT_EQ(exit_code(run.wait_exit()), failed);
        EXPECT_EQ(run.errors(), "rubrica: prova: " + GetParam().folder_reason + "\n");
        fs::remove(box.work() / "prova");
    }
    {
        pty_session run{box, in_the_locale(run_options{.arguments = {"--help"}})};
        EXPECT_EQ(run.wait_exit(), exited_ok);
        EXPECT_NE(run.output().find(GetParam().help_with_an_accent), std::string::npos) << run.output();
    }
    pty_session run{box, in_the_locale(run_options{.words = "Pietà Mosè 30\n"})};
    run.type("n");
    EXPECT_EQ(run.wait_exit(), exited_ok) << run.errors();
    EXPECT_EQ(run.output(), dialogue_output(1));
    EXPECT_EQ(box.data_file(), record_bytes("Pietà", "Mosè", "30"));
    EXPECT_EQ(box.page(), page_bytes({{"Pietà", "Mosè", "30"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, CharacterSet,
    ::testing::Values(character_set_case{"utf_8", "it_IT.UTF-8", "\xc3\x88 una directory", "l'et\xc3\xa0."},
                      character_set_case{"latin_1", "it_IT.ISO-8859-1", "\xc8 una directory", "l'et\xe0."},
                      character_set_case{"c", "C", "Is a directory", "surname and an age"}),
    case_name{});

}  // namespace
}  // namespace rubrica_test
