// The message catalogue: the program's fixed user messages by number, and the one operation
// that shows an entry in the way its caller asks for.
#include "shell/messages.h"

#include "base/format.h"
#include "console/con_format.h"
#include "screens/notice.h"
#include "settings/settings.h"

namespace {
constexpr SpeedMessage BAUD_RATE_MESSAGE = speed_message();
}

// Indexed by MessageText; the bound is left to the entries so that a missing or extra one fails
// to build.
const char* const MESSAGES[] = {
    "",
    "Waiting for modem to answer phone....",
    "Could not answer phone. ",
    "Answering aborted. ",
    "Remote phone did not answer. ",
    "Dialing aborted. ",
    "Do you wish to hang up current phone call?",
    "Receiving...",
    "File transfer aborted by user. ",
    "TIMEOUT -- Too Many Errors. ",
    "Sending...",
    "Remote System Not Responding. ",
    "Non-ACK Received. ",
    "A file name must be entered before continuing past this screen.",
    "Remote System Not Responding on Completion. ",
    "Send Complete. ",
    "Hanging up....",
    "Press Ctrl-X to Return to menu",
    "\aThat file name is already in use.  Use it anyway?",
    BAUD_RATE_MESSAGE.text,
    "",
    "Local Echo must be 'Y' or 'N'",
    "Serial Port must be 1 or 2",
    "",
    "",
    "Transfer failed. ",
    "Checksum Error. ",
    "Phase Error. ",
    "Header Sector Number Error. ",
    "File name is too long. ",
    "File not found. ",
    "You do not have enough free memory to run the program. ",
    "Transfer cancelled by the far end. ",
    "Transfer stopped: the call ended. ",
    "File name has a character DOS does not allow. ",
};
static_assert(sizeof MESSAGES / sizeof MESSAGES[0] == MESSAGE_COUNT, "one text a MessageText");

int show_message(int number, int kind) {
    // Every caller names an entry of the catalogue; a number outside it shows the empty text.
    const char* text = (number >= 0 && number < MESSAGE_COUNT) ? MESSAGES[number] : "";
    switch (kind) {
    case MSG_PRINT:
        con_format("%s", text);
        return 0;
    case MSG_QUESTION:
        return ask_yes_no(text);
    case MSG_NOTICE_WAIT:
        notice_wait(text);
        return 1;
    case MSG_NOTICE:
        notice(text);
        return 1;
    default:
        return 0;
    }
}
