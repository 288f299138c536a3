// The message catalogue: the program's fixed user messages, each named by what it says and
// shown in one of four ways. A new message is a new name here and its text in messages.cpp.
#pragma once

// How show_message shows an entry.
enum MessageKind { MSG_PRINT = 1, MSG_QUESTION = 2, MSG_NOTICE_WAIT = 3, MSG_NOTICE = 4 };

// The catalogue's numbers, one a text of MESSAGES; the empty entries are kept as numbers.
enum MessageText : int {
    TEXT_UNUSED_0 = 0,                       // ""
    TEXT_WAITING_FOR_ANSWER = 1,             // "Waiting for modem to answer phone...."
    TEXT_COULD_NOT_ANSWER = 2,               // "Could not answer phone. "
    TEXT_ANSWERING_ABORTED = 3,              // "Answering aborted. "
    TEXT_REMOTE_DID_NOT_ANSWER = 4,          // "Remote phone did not answer. "
    TEXT_DIALING_ABORTED = 5,                // "Dialing aborted. "
    TEXT_HANG_UP_CURRENT_CALL = 6,           // "Do you wish to hang up current phone call?"
    TEXT_RECEIVING = 7,                      // "Receiving..."
    TEXT_TRANSFER_ABORTED = 8,               // "File transfer aborted by user. "
    TEXT_TOO_MANY_ERRORS = 9,                // "TIMEOUT -- Too Many Errors. "
    TEXT_SENDING = 10,                       // "Sending..."
    TEXT_NOT_RESPONDING = 11,                // "Remote System Not Responding. "
    TEXT_NON_ACK_RECEIVED = 12,              // "Non-ACK Received. "
    TEXT_FILE_NAME_REQUIRED = 13,            // "A file name must be entered before continuing..."
    TEXT_NOT_RESPONDING_ON_COMPLETION = 14,  // "Remote System Not Responding on Completion. "
    TEXT_SEND_COMPLETE = 15,                 // "Send Complete. "
    TEXT_HANGING_UP = 16,                    // "Hanging up...."
    TEXT_PRESS_CTRL_X_TO_RETURN = 17,        // "Press Ctrl-X to Return to menu"
    TEXT_FILE_NAME_IN_USE = 18,            // "\aThat file name is already in use.  Use it anyway?"
    TEXT_BAUD_RATE_MUST_BE = 19,           // "Baud Rate must be 300, 1200, 2400 or 9600"
    TEXT_UNUSED_20 = 20,                   // ""
    TEXT_LOCAL_ECHO_MUST_BE = 21,          // "Local Echo must be 'Y' or 'N'"
    TEXT_SERIAL_PORT_MUST_BE = 22,         // "Serial Port must be 1 or 2"
    TEXT_UNUSED_23 = 23,                   // ""
    TEXT_UNUSED_24 = 24,                   // ""
    TEXT_TRANSFER_FAILED = 25,             // "Transfer failed. "
    TEXT_CHECKSUM_ERROR = 26,              // "Checksum Error. "
    TEXT_PHASE_ERROR = 27,                 // "Phase Error. "
    TEXT_HEADER_SECTOR_NUMBER_ERROR = 28,  // "Header Sector Number Error. "
    TEXT_FILE_NAME_TOO_LONG = 29,          // "File name is too long. "
    TEXT_FILE_NOT_FOUND = 30,              // "File not found. "
    TEXT_NOT_ENOUGH_MEMORY = 31,           // "You do not have enough free memory to run..."
    TEXT_CANCELLED_BY_FAR_END = 32,        // "Transfer cancelled by the far end. "
    TEXT_CALL_ENDED = 33,                  // "Transfer stopped: the call ended. "
    TEXT_UNUSED_34 = 34,                   // ""
};

constexpr int MESSAGE_COUNT = 35;
extern const char* const MESSAGES[];  // MESSAGE_COUNT texts, indexed by MessageText

int show_message(int number, int kind);
