/* A minimal XMODEM end for the benchmarks: the least work per block of an end that sleeps in
 * its reads.
 *
 * Standard input and output are the line (a socket, as socat's EXEC with nofork leaves them).
 * Blocking reads and writes, one write per block, no screen, no abort key:
 *
 *     xmodem_end send [-k] FILE    sends FILE; 1024-byte blocks with -k when the receiver
 *                                  asks for CRC ('C'), else 128-byte blocks
 *     xmodem_end recv [-c] FILE    receives into FILE; asks for CRC blocks with -c
 *
 * The last block is filled with zero bytes. Exit status 0 on a complete transfer, 1 otherwise.
 * Every wait ends after WAIT_MS without a byte, so a dead far end cannot hold the bench.
 */
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

enum { SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, WANT_CRC = 'C' };
enum { SHORT = 128, LONG = 1024, TRIES = 10, WAIT_MS = 10000 };

static uint16_t crc_table[256];

static void make_crc_table(void) {
    for (int value = 0; value < 256; ++value) {
        uint16_t crc = (uint16_t)(value << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (uint16_t)(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        crc_table[value] = crc;
    }
}

static uint16_t crc16(const uint8_t *data, int size) {
    uint16_t crc = 0;
    for (int i = 0; i < size; ++i)
        crc = (uint16_t)((crc << 8) ^ crc_table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

static uint8_t sum8(const uint8_t *data, int size) {
    uint8_t sum = 0;
    for (int i = 0; i < size; ++i) sum = (uint8_t)(sum + data[i]);
    return sum;
}

/* A socket line carries its own receive time-out (one system call per read); any other
 * line is polled before each read. */
static int line_times_out;

static ssize_t read_line(uint8_t *buffer, int size) {
    if (!line_times_out) {
        struct pollfd p = {0, POLLIN, 0};
        if (poll(&p, 1, WAIT_MS) <= 0) return -1;
    }
    return read(0, buffer, (size_t)size);
}

/* Reads exactly `size` bytes from the line; 0 when the line ended or stayed silent. */
static int read_full(uint8_t *buffer, int size) {
    for (int got = 0; got < size;) {
        ssize_t n = read_line(buffer + got, size - got);
        if (n <= 0) return 0;
        got += (int)n;
    }
    return 1;
}

/* The next byte from the line, or -1 after WAIT_MS of silence or at its end. */
static int read_byte(void) {
    uint8_t byte;
    return read_line(&byte, 1) == 1 ? byte : -1;
}

static int write_full(const uint8_t *data, int size) {
    while (size > 0) {
        ssize_t n = write(1, data, (size_t)size);
        if (n <= 0) return 0;
        data += n;
        size -= (int)n;
    }
    return 1;
}

static int put_byte(uint8_t byte) { return write_full(&byte, 1); }

static int send_file(const char *path, int long_blocks) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) return 1;
    int request;
    for (int tries = 0;; ++tries) {
        request = read_byte();
        if (request == NAK || request == WANT_CRC) break;
        if (request == CAN || tries == TRIES) return 1;
    }
    const int crc = request == WANT_CRC;
    const int size = crc && long_blocks ? LONG : SHORT;
    uint8_t frame[3 + LONG + 2];
    uint8_t number = 1;
    for (;;) {
        memset(frame + 3, 0, (size_t)size);
        size_t got = fread(frame + 3, 1, (size_t)size, file);
        if (got == 0) break;
        frame[0] = size == LONG ? STX : SOH;
        frame[1] = number;
        frame[2] = (uint8_t)(255 - number);
        int length = 3 + size;
        if (crc) {
            uint16_t value = crc16(frame + 3, size);
            frame[length++] = (uint8_t)(value >> 8);
            frame[length++] = (uint8_t)value;
        } else {
            frame[length++] = sum8(frame + 3, size);
        }
        int answer = -1;
        for (int sends = 0; sends < TRIES && answer != ACK; ++sends) {
            if (!write_full(frame, length)) return 1;
            answer = read_byte();
            if (answer == CAN) return 1;
        }
        if (answer != ACK) return 1;
        ++number;
    }
    for (int sends = 0; sends < TRIES + 1; ++sends) {
        if (!put_byte(EOT)) return 1;
        if (read_byte() == ACK) return 0;
    }
    return 1;
}

static int receive_file(const char *path, int want_crc) {
    FILE *file = fopen(path, "wb");
    if (file == NULL) return 1;
    uint8_t block[2 + LONG + 2];
    uint8_t expected = 1;
    int crc = want_crc, started = 0, errors = 0;
    uint8_t request = crc ? WANT_CRC : NAK;
    if (!put_byte(request)) return 1;
    while (errors < TRIES) {
        const int start = read_byte();
        if (start == EOT) {
            put_byte(ACK);
            return fclose(file) == 0 ? 0 : 1;
        }
        if (start != SOH && start != STX) {
            /* Silence before the first block: the sender may know only the sum. */
            if (start < 0 && !started && crc) crc = 0, request = NAK;
            ++errors;
            put_byte(request);
            continue;
        }
        started = 1;
        const int size = start == STX ? LONG : SHORT;
        const int check = crc ? 2 : 1;
        if (!read_full(block, 2 + size + check)) return 1;
        const uint8_t *data = block + 2;
        int good = block[0] + block[1] == 255;
        if (good && crc) {
            uint16_t value = crc16(data, size);
            good = data[size] == (uint8_t)(value >> 8) && data[size + 1] == (uint8_t)value;
        } else if (good) {
            good = data[size] == sum8(data, size);
        }
        if (!good) {
            ++errors;
            put_byte(NAK);
            continue;
        }
        if (block[0] == expected) {
            if (fwrite(data, 1, (size_t)size, file) != (size_t)size) return 1;
            ++expected;
        } else if (block[0] != (uint8_t)(expected - 1)) {
            put_byte(CAN);
            return 1;
        }
        errors = 0;
        request = NAK;
        put_byte(ACK);
    }
    return 1;
}

int main(int argc, char **argv) {
    make_crc_table();
    struct timeval wait = {WAIT_MS / 1000, 0};
    line_times_out = setsockopt(0, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
    const int flag = argc == 4 && (strcmp(argv[2], "-k") == 0 || strcmp(argv[2], "-c") == 0);
    if (argc != 3 + flag) {
        fprintf(stderr, "usage: xmodem_end send [-k] FILE | recv [-c] FILE\n");
        return 2;
    }
    const char *path = argv[argc - 1];
    if (strcmp(argv[1], "send") == 0) return send_file(path, flag);
    if (strcmp(argv[1], "recv") == 0) return receive_file(path, flag);
    fprintf(stderr, "xmodem_end: send or recv\n");
    return 2;
}
