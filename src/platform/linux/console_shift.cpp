// The Linux console's own Shift and Ctrl keys.
#include "platform/linux/console_shift.h"

#include <sys/ioctl.h>

namespace pc::linux_pc {
namespace {

// BIOS shift-status bits.
constexpr uint8_t BIOS_RIGHT_SHIFT = 0x01;
constexpr uint8_t BIOS_LEFT_SHIFT = 0x02;
constexpr uint8_t BIOS_CTRL = 0x04;

// The Linux console's shift state (TIOCLINUX subcode 6): modifier bits of the keymap.
constexpr int TIOCLINUX_SHIFT_STATE = 6;
constexpr uint8_t KG_SHIFT_BIT = 1 << 0;
constexpr uint8_t KG_CTRL_BIT = 1 << 2;
constexpr uint8_t KG_SHIFTL_BIT = 1 << 4;
constexpr uint8_t KG_SHIFTR_BIT = 1 << 5;
constexpr uint8_t KG_CTRLL_BIT = 1 << 6;
constexpr uint8_t KG_CTRLR_BIT = 1 << 7;

}  // namespace

int console_shift_state(int fd) {
    char argument = TIOCLINUX_SHIFT_STATE;
    if (ioctl(fd, TIOCLINUX, &argument) != 0) return -1;
    return static_cast<uint8_t>(argument);
}

uint8_t bios_bits_of_console(uint8_t state) {
    uint8_t bits = 0;
    if (state & KG_SHIFTR_BIT) bits |= BIOS_RIGHT_SHIFT;
    if (state & (KG_SHIFTL_BIT | KG_SHIFT_BIT)) bits |= BIOS_LEFT_SHIFT;
    if (state & (KG_CTRL_BIT | KG_CTRLL_BIT | KG_CTRLR_BIT)) bits |= BIOS_CTRL;
    return bits;
}

}  // namespace pc::linux_pc
