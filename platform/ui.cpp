// The library's default user interface: the terminal, or Cancel.
#include "stowpak/ui.h"

#include <cctype>
#include <iostream>
#include <termios.h>
#include <unistd.h>

#include "stowpak/names_and_times.h"

namespace stowpak {

// An empty line counts as OK, so what was typed before the question is thrown away first;
// otherwise an Enter pressed earlier would confirm unread text. Without a terminal, or at end of
// input, the answer is Cancel.
bool UiServices::InformationOkCancel(const std::string& title, const std::string& text) {
    if (!::isatty(STDIN_FILENO)) return false;
    DiscardTypedAhead();
    std::cerr << title << ": " << text << " [OK/cancel] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return IsOkAnswer(answer);
}

void DiscardTypedAhead() {
    if (::isatty(STDIN_FILENO) == 1) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

bool IsOkAnswer(const std::string& answer) {
    std::string a;
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    for (char c : Trim(answer)) a += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a.empty() || a == "ok" || a == "o" || a == "y" || a == "yes";
}

UiServices* UiServices::Default() {
    static UiServices services;
    return &services;
}

}  // namespace stowpak
