// A real serial device behind a UART.
#include "platform/line/serial_device.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/line/line_status.h"

namespace pc {
namespace {

struct SpeedEntry {
    unsigned bits_per_second;
    speed_t code;
};
// clang-format off
constexpr SpeedEntry SPEEDS[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},   {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200}, {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200},
};
// clang-format on

constexpr size_t INPUT_SIZE = 1024;

class SerialDeviceLine : public Line {
public:
    SerialDeviceLine(int fd, int port, const std::string& path)
        : fd_(fd), port_(port), path_(path) {
        if (port_ == 0) return;
        line_status::post_line(port_, ("device " + path_).c_str());
        line_status::post_carrier(port_, device_carrier());
    }
    ~SerialDeviceLine() override { close(fd_); }

    size_t write(const uint8_t* data, size_t length) override {
        size_t done = 0;
        while (done < length) {
            ssize_t n = ::write(fd_, data + done, length - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                backed_up_ = true;
                break;
            } else {
                // The device is gone (unplugged, hung up): what is written is lost, as on a
                // cable that has been pulled out.
                done = length;
            }
        }
        if (done == length) backed_up_ = false;
        return done;
    }
    bool output_backed_up() override {
        if (backed_up_) {
            struct pollfd p = {fd_, POLLOUT, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & POLLOUT)) backed_up_ = false;
        }
        return backed_up_;
    }
    // Only what serve() has read: the device is read when poll reported it readable.
    size_t read(uint8_t* buffer, size_t maximum) override {
        size_t n = std::min(maximum, used_ - taken_);
        std::memcpy(buffer, input_ + taken_, n);
        taken_ += n;
        return n;
    }
    void set_speed(unsigned bits_per_second) override {
        struct termios t;
        if (tcgetattr(fd_, &t) != 0) return;
        speed_t code = static_cast<speed_t>(serial_device_speed(bits_per_second));
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        tcsetattr(fd_, TCSANOW, &t);
        if (port_ != 0) line_status::post_speed(port_, bits_per_second);
    }
    void set_dtr(bool raised) override {
        int bits = TIOCM_DTR;
        ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &bits);
        if (port_ != 0) line_status::post_dtr(port_, raised);
    }
    bool carrier() override {
        bool present = device_carrier();
        if (port_ != 0) line_status::post_carrier(port_, present);
        return present;
    }
    // Readable while no input waits to be taken; writable while output is backed up, so that
    // a wait for the transmitter ends when the device takes bytes again.
    int poll_fds(struct pollfd* fds, int maximum) override {
        if (gone_ || maximum < 1) return 0;
        const short events =
            static_cast<short>((used_ == taken_ ? POLLIN : 0) | (backed_up_ ? POLLOUT : 0));
        if (events == 0) return 0;
        fds[0] = {fd_, events, 0};
        return 1;
    }
    void serve(const struct pollfd* ready, int count) override {
        if (count < 1 || ready[0].fd != fd_) return;
        // Writable, or hung up: the next write takes bytes or finds the device gone.
        if (ready[0].revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) backed_up_ = false;
        if (used_ != taken_) return;
        if (ready[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) fill(ready[0].revents);
    }
    int64_t next_event_ms() override { return INT64_MAX; }

private:
    bool device_carrier() {
        if (gone_) return false;
        int status = 0;
        if (ioctl(fd_, TIOCMGET, &status) != 0) return true;  // no modem lines: a direct cable
        return (status & TIOCM_CAR) != 0;
    }
    void went_away(int error) {
        gone_ = true;
        if (port_ == 0) return;
        line_status::post_carrier(port_, false);
        std::string text = "device " + path_ + " gone";
        if (error != 0) text += std::string(": ") + std::strerror(error);
        line_status::post_result(port_, text.c_str(), true);
    }

    void fill(short revents) {
        used_ = taken_ = 0;
        if (gone_) return;
        ssize_t n = ::read(fd_, input_, sizeof input_);
        if (n > 0) {
            used_ = static_cast<size_t>(n);
        } else if (n < 0 ? (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                         : (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            // Unplugged or hung up: the device only ever reports that again, so it is no longer
            // watched (its server would spin on it) and carrier is gone.
            went_away(n < 0 ? errno : 0);
        }
    }

    int fd_;
    int port_;  // 0: posts nothing
    std::string path_;
    bool backed_up_ = false;
    bool gone_ = false;
    uint8_t input_[INPUT_SIZE];
    size_t used_ = 0;
    size_t taken_ = 0;
};

}  // namespace

unsigned long serial_device_speed(unsigned bits_per_second) {
    speed_t code = B50;
    for (const auto& s : SPEEDS)
        if (s.bits_per_second <= bits_per_second) code = s.code;
    return code;
}

std::unique_ptr<Line> make_serial_device_line(const std::string& path) {
    std::string reason;
    return open_serial_device(0, path, reason);
}

std::unique_ptr<Line> open_serial_device(int port, const std::string& path, std::string& reason) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        reason = errno == ENOTTY ? "not a terminal device" : std::strerror(errno);
        close(fd);
        return nullptr;
    }
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        reason = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::make_unique<SerialDeviceLine>(fd, port, path);
}

}  // namespace pc
