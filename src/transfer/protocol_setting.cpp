/*
 * Ties each protocol to its setting word and its status-row name through one table, and keeps the
 * protocol in force beside a flag that tells a user's choice from the default. The start-up read,
 * the explicit choice and the reset each set the protocol and the flag together, so the two stay
 * in step. The lookups walk the table and fall back to the checksum protocol's answer when no
 * entry matches.
 */
#include "transfer/protocol_setting.h"

#include "base/text.h"
#include "platform/pc.h"

Protocol transfer_protocol = Protocol::checksum;

namespace {

// clang-format off
struct ProtocolName {
    const char* value;  // as the settings take it, in any case
    const char* shown;  // as the status row shows it
    Protocol protocol;
    bool xmodem_value;  // one of VIRURI_XMODEM's three
};
// The order of the entries is the order next_protocol steps through, and entries are told apart by
// their address, so each protocol needs exactly one row.
constexpr ProtocolName PROTOCOL_NAMES[] = {
    {"checksum", "XMODEM",     Protocol::checksum, true},
    {"crc",      "XMODEM-CRC", Protocol::crc,      true},
    {"1k",       "XMODEM-1K",  Protocol::one_k,    true},
    {"ymodem",   "YMODEM",     Protocol::ymodem,   false},
    {"zmodem",   "ZMODEM",     Protocol::zmodem,   false},
};
// clang-format on

bool chosen = false;

bool empty(const char* value) { return value == nullptr || value[0] == '\0'; }

// The entry of a setting's value; nullptr when it is not one the setting takes.
const ProtocolName* entry_of(const char* value, bool xmodem_only) {
    for (const ProtocolName& entry : PROTOCOL_NAMES) {
        // Passes over ymodem and zmodem for the older setting, so VIRURI_XMODEM=ymodem ends as an
        // unknown value.
        if (xmodem_only && !entry.xmodem_value) continue;
        if (compare_nocase(value, entry.value) == 0) return &entry;
    }
    return nullptr;
}

}  // namespace

const char* read_protocol_setting() {
    const char* value = pc::env_get("VIRURI_PROTOCOL");
    const char* older = pc::env_get("VIRURI_XMODEM");
    const ProtocolName* entry = nullptr;
    const ProtocolName* older_entry = nullptr;
    if (!empty(value)) {
        entry = entry_of(value, false);
        if (entry == nullptr)
            return "viruri: VIRURI_PROTOCOL must be checksum, crc, 1k, ymodem or zmodem";
    }
    if (!empty(older)) {
        older_entry = entry_of(older, true);
        if (older_entry == nullptr) return "viruri: VIRURI_XMODEM must be checksum, crc or 1k";
    }
    // Both pointers lead into the same table, so "CRC" in one setting and "crc" in the other
    // agree. The error returns all come before the assignments below, which leaves the protocol
    // and the flag untouched on a refusal.
    if (entry != nullptr && older_entry != nullptr && entry != older_entry)
        return "viruri: VIRURI_PROTOCOL and VIRURI_XMODEM disagree: set only one of them";
    if (entry == nullptr) entry = older_entry;
    // An explicit "checksum" gives the same protocol as no setting at all; only this flag keeps
    // the two apart.
    chosen = entry != nullptr;
    transfer_protocol = entry != nullptr ? entry->protocol : Protocol::checksum;
    return nullptr;
}

const char* protocol_name(Protocol protocol) {
    for (const ProtocolName& entry : PROTOCOL_NAMES)
        if (entry.protocol == protocol) return entry.shown;
    return "XMODEM";
}

bool protocol_chosen() { return chosen; }

const char* protocol_value(Protocol protocol) {
    for (const ProtocolName& entry : PROTOCOL_NAMES)
        if (entry.protocol == protocol) return entry.value;
    return "checksum";
}

Protocol next_protocol(Protocol protocol) {
    const size_t count = sizeof PROTOCOL_NAMES / sizeof PROTOCOL_NAMES[0];
    // The remainder wraps the last entry to the first: zmodem at index 4 gives 5 % 5 = 0,
    // checksum.
    for (size_t i = 0; i < count; ++i)
        if (PROTOCOL_NAMES[i].protocol == protocol) return PROTOCOL_NAMES[(i + 1) % count].protocol;
    return Protocol::checksum;
}

void choose_protocol(Protocol protocol) {
    transfer_protocol = protocol;
    chosen = true;
}

void reset_protocol_choice() {
    transfer_protocol = Protocol::checksum;
    chosen = false;
}

bool protocol_choice_offered() {
    const char* terminal = pc::env_get("VIRURI_TERMINAL");
    // The environment is read afresh here, so a set variable still offers the choice after
    // reset_protocol_choice has cleared the flag.
    return chosen || !empty(pc::env_get("VIRURI_PROTOCOL")) ||
           !empty(pc::env_get("VIRURI_XMODEM")) ||
           (terminal != nullptr && compare_nocase(terminal, "ansi") == 0);
}

// On false `mode` keeps its old value; the transfer code then goes on to test for YMODEM.
bool xmodem_mode_of(Protocol protocol, xmodem::Mode& mode) {
    switch (protocol) {
    case Protocol::checksum:
        mode = xmodem::Mode::checksum;
        return true;
    case Protocol::crc:
        mode = xmodem::Mode::crc;
        return true;
    case Protocol::one_k:
        mode = xmodem::Mode::one_k;
        return true;
    default:
        return false;
    }
}
