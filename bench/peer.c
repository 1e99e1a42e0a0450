/* The peer that whole runs of rubrica are timed against: the same dialogue,
 * texts, records, key read and page, written the plain C way with stdio.
 * Raw mode is set around each key read and the handlers that restore the
 * terminal are installed once. Nothing here is checked or escaped: it is a
 * yardstick, not a program for users. */

#define _POSIX_C_SOURCE 200809L

#include <ctype.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

/* Filled once in main before the handlers are installed, so a handler can't put back settings that
   were never read. read_key copies from it and restores it, and never changes it. */
static struct termios saved_settings;
/* The terminal's descriptor while it may be raw, else -1. Its type is one that a handler may read
   while the main flow writes it. */
static volatile sig_atomic_t raw_terminal = -1;

/* Puts the terminal back, then lets the signal take its default action by raising it again. The
   process so ends by the signal itself, and its parent sees that rather than an exit code. */
static void restore_terminal(int signal_number)
{
    if (raw_terminal >= 0) {
        tcsetattr(raw_terminal, TCSANOW, &saved_settings);
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

/* Reads one byte without waiting for Enter and returns it as 0 to 255, or EOF when nothing was
   read. tolower accepts both. */
static int read_key(int terminal)
{
    struct termios raw = saved_settings;
    /* With ISIG off, Ctrl+C comes in as byte 3 instead of a signal; main takes it as any answer
       other than 's' and stops asking. */
    raw.c_lflag &= (tcflag_t) ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= (tcflag_t) ~IXON;
    /* The read blocks until one byte is there, with no time limit. */
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    /* Set before the settings change and cleared only after they are restored, so a signal at
       either edge still finds the descriptor. Restoring once too often does no harm. */
    raw_terminal = terminal;
    tcsetattr(terminal, TCSANOW, &raw);
    unsigned char key = 0;
    const ssize_t count = read(terminal, &key, 1);
    tcsetattr(terminal, TCSANOW, &saved_settings);
    raw_terminal = -1;
    return count == 1 ? key : EOF;
}

/* Three char arrays need no padding, so a record is 60 bytes in the file, with the fields at 0, 20
   and 40. */
struct record {
    char nome[20];
    char cognome[20];
    char eta[20];
};

int main(void)
{
    FILE* data = fopen("prova", "wb");
    const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
    tcgetattr(terminal, &saved_settings);
    const int signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
    for (size_t at = 0; at < sizeof signals / sizeof signals[0]; ++at) {
        signal(signals[at], restore_terminal);
    }

    struct record record;
    int key = 0;
    do {
        fputs("\x1b[H\x1b[2J\x1b[3J", stdout);
        fputs("\n\tVasselko Tobrendo 3 as INF DUZO Gulvano Quenzaro - Milano -  28-4-'10\n"
              "\n\n\tProva sulla creazione di un file binario contenente i seguenti dati :\n\n"
              "\tnome ; cognome ; eta'\n"
              "\n\tutilizzando le funzioni fwrite() per la scrittura\n\n\te fread() per la lettura da file\n"
              "\n\n\tDati contatto : \n"
              "\n\tnome : ",
              stdout);
        /* At most 19 bytes and the terminator fill the 20. At the end of the input the loop is
           left, and the page is still made from the contacts stored so far. */
        if (scanf("%19s", record.nome) != 1) {
            break;
        }
        fputs("\n\tcognome : ", stdout);
        if (scanf("%19s", record.cognome) != 1) {
            break;
        }
        fputs("\n\teta : ", stdout);
        if (scanf("%19s", record.eta) != 1) {
            break;
        }
        fwrite(&record, sizeof record, 1, data);
        fflush(data);
        fputs("\n\n\tVuoi inserire unaltro contatto (s / n) ? ", stdout);
        /* read_key bypasses stdio, so the question would otherwise stay in the buffer during the
           wait. */
        fflush(stdout);
        key = read_key(terminal);
    } while (tolower(key) == 's');
    /* The position at the end is the size: three contacts give 180. */
    fseek(data, 0, SEEK_END);
    const long data_size = ftell(data);
    fclose(data);
    close(terminal);

    data = fopen("prova", "rb");
    FILE* page = fopen("prova.html", "w");
    fputs("<html>\n<head>\n<title>prova</title>\n</head>\n\n<body>\n<center>\n<font size=6 "
          "color='brown'>Vasselko Tobrendo 3 as INF DUZO Gulvano Quenzaro  28-4-10</font>\n<br><br><table "
          "border=1 align='center'><tr><td width=150 align='center'><font color='blue'>NOME</font></td><td "
          "width=150 align='center'><font color='blue'>COGNOME</font></td><td width=150 align='center'><font "
          "color='blue'>ETA'</font></td></tr>",
          page);
    /* At 180 of 180 bytes the first test ends the loop, without one more read to find the end of
       the file. */
    while (ftell(data) < data_size && fread(&record, sizeof record, 1, data) == 1) {
        fprintf(page, "<tr>\n\t<td align='center'>%.19s</td>\n\t<td align='center'>%.19s</td>\n\t<td align='center'>%.19s</td>\n</tr>",
                record.nome, record.cognome, record.eta);
    }
    fclose(data);
    fputs("\n</table>\n</body>\n</html>", page);
    fclose(page);

    /* Arrays rather than literals, because the argument list takes pointers to writable
       characters. */
    char opener[] = "xdg-open";
    char path[] = "prova.html";
    char* arguments[] = {opener, path, NULL};
    pid_t child = 0;
    if (posix_spawnp(&child, opener, NULL, NULL, arguments, environ) == 0) {
        int status = 0;
        /* The run lasts until the opener exits; its status is not looked at. */
        waitpid(child, &status, 0);
    }
    return 0;
}
