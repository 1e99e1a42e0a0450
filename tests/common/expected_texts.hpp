#pragma once

// The program's texts and files as they must be, byte for byte. Written out
// here on their own, never taken from the program's sources, so that a
// changed byte there makes a test fail.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace rubrica_test {

inline constexpr std::string_view cycle_start =
    "\n\tVasselko Tobrendo 3 as INF DUZO Gulvano Quenzaro - Milano -  28-4-'10\n"
    "\n\n\tProva sulla creazione di un file binario contenente i seguenti dati :\n\n"
    "\tnome ; cognome ; eta'\n"
    "\n\tutilizzando le funzioni fwrite() per la scrittura\n\n\te fread() per la lettura da file\n"
    "\n\n\tDati contatto : \n"
    "\n\tnome : ";
inline constexpr std::string_view cognome_prompt = "\n\tcognome : ";
inline constexpr std::string_view eta_prompt = "\n\teta : ";
inline constexpr std::string_view question = "\n\n\tVuoi inserire unaltro contatto (s / n) ? ";
inline constexpr std::string_view clear_sequence = "\x1b[H\x1b[2J\x1b[3J";

inline constexpr std::string_view page_head =
    "<html>\n<head>\n<title>prova</title>\n</head>\n\n<body>\n"
    "<center>\n<font size=6 color='brown'>Vasselko Tobrendo 3 as INF DUZO Gulvano Quenzaro  28-4-10</font>\n"
    "<br><br><table border=1 align='center'>"
    "<tr><td width=150 align='center'><font color='blue'>NOME</font></td>"
    "<td width=150 align='center'><font color='blue'>COGNOME</font></td>"
    "<td width=150 align='center'><font color='blue'>ETA'</font></td></tr>";
inline constexpr std::string_view page_tail = "\n</table>\n</body>\n</html>";

// Standard output of `cycles` whole cycles, each ending at the question.
inline std::string dialogue_output(int cycles)
{
    std::string text;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        text.append(cycle_start).append(cognome_prompt).append(eta_prompt).append(question);
    }
    return text;
}

// One record as it must be on disk: each field zero-padded to 20 bytes.
inline std::string record_bytes(std::string_view nome, std::string_view cognome, std::string_view eta)
{
    std::string record;
    for (const std::string_view field : {nome, cognome, eta}) {
        std::string padded{field};
        padded.resize(20, '\0');
        record += padded;
    }
    return record;
}

// One table row for cells given as they must appear in the page.
inline std::string row_bytes(std::string_view nome, std::string_view cognome, std::string_view eta)
{
    std::string row = "<tr>";
    for (const std::string_view cell : {nome, cognome, eta}) {
        row.append("\n\t<td align='center'>").append(cell).append("</td>");
    }
    return row + "\n</tr>";
}

// The whole page for rows whose cells are given as they must appear in it.
inline std::string page_bytes(const std::vector<std::vector<std::string>>& rows)
{
    std::string page{page_head};
    for (const auto& row : rows) {
        page += row_bytes(row.at(0), row.at(1), row.at(2));
    }
    return page.append(page_tail);
}

// What --help and --version print, byte for byte; the version as the build
// defines it for the test.
constexpr std::string_view help_text =
    "Usage: rubrica [--help | --version]\n"
    "\n"
    "Asks at the terminal for contacts (nome, cognome, eta: a given name, a\n"
    "surname and an age) and appends each to the file \"prova\" in the current\n"
    "folder. Then writes them as a table to \"prova.html\" in the same folder and\n"
    "opens that page in the browser. Both files are replaced on every run.\n"
    "Each answer is one word: a two-word surname fills the age too.\n"
    "\n"
    "  -h, --help     show this help and touch no file\n"
    "  -V, --version  show the version and touch no file\n";

// Contacts "Nome0 Cognome 30", "Nome1 Cognome 30" and so on: the words
// typed for them, a line each, the records they make and their page's rows.
struct numbered_contacts {
    std::string words;
    std::string records;
    std::vector<std::vector<std::string>> rows;
};

inline numbered_contacts numbered_contacts_of(int count)
{
    numbered_contacts contacts;
    for (int contact = 0; contact < count; ++contact) {
        const std::string nome = "Nome" + std::to_string(contact);
        contacts.words += nome + " Cognome 30\n";
        contacts.records += record_bytes(nome, "Cognome", "30");
        contacts.rows.push_back({nome, "Cognome", "30"});
    }
    return contacts;
}

inline std::string version_text(std::string_view version)
{
    return "rubrica " + std::string{version} +
           "\n"
           "Copyright (C) 2026 The rubrica developers\n"
           "License MIT: <https://opensource.org/licenses/MIT>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace rubrica_test
