/*
 * Opens a byte source as an Input that carries its descriptor, kind and display name, and turns
 * failures into InputError with readable text. open_serial() checks for a terminal and then hands
 * the descriptor to configure_serial(), while open_file() classifies what it opened through
 * fstat(). Both wrap a newly opened descriptor in an Input before any further check, so a later
 * throw closes it.
 */
#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace telemetry {

namespace {

struct BaudName {
    int baud;
    speed_t speed;
};

constexpr BaudName kBauds[] = {{9600, B9600},     {19200, B19200},   {38400, B38400},
                               {57600, B57600},   {115200, B115200}, {230400, B230400},
                               {460800, B460800}, {921600, B921600}};

std::string reason(int err) {
    switch (err) {
        case ENOENT:
            return "no such file or device";
        case EACCES:
        case EPERM:
            return "permission denied";
        default:
            return std::strerror(err);
    }
}

}  // namespace

bool supported_baud(int baud) {
    for (const auto& b : kBauds) {
        if (b.baud == baud) {
            return true;
        }
    }
    return false;
}

void configure_serial(int fd, int baud, const std::string& name) {
    speed_t speed = 0;
    for (const auto& b : kBauds) {
        if (b.baud == baud) {
            speed = b.speed;
        }
    }
    // Zero is left only when no entry of kBauds matched, and it stops the call before the port is
    // touched.
    if (speed == 0) {
        throw InputError(name + ": unsupported baud rate " + std::to_string(baud));
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        const int err = errno;
        if (err == ENOTTY || err == EINVAL) {
            throw InputError(name + ": not a serial port");
        }
        throw InputError(name + ": cannot read the port settings: " + reason(err));
    }
    cfmakeraw(&tio);
    // cfmakeraw() leaves the stop bits and hardware flow control alone, so values set earlier on
    // the port are cleared here.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 ||
        tcsetattr(fd, TCSANOW, &tio) != 0) {
        throw InputError(name + ": cannot set " + std::to_string(baud) +
                         " baud 8N1 raw mode: " + reason(errno));
    }
}

Input Input::open_serial(const std::string& path, int baud) {
    // O_NONBLOCK keeps open() from waiting for carrier, and O_NOCTTY keeps the port from becoming
    // the controlling terminal. The descriptor stays non-blocking, so a read with nothing pending
    // fails at once instead of waiting.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw InputError(path + ": cannot open the serial port: " + reason(errno));
    }
    Input input(fd, InputKind::kSerial, path, true);
    if (!isatty(fd)) {
        throw InputError(path + ": not a serial port");
    }
    configure_serial(fd, baud, path);
    return input;
}

Input Input::open_file(const std::string& path) {
    if (path == "-") {
        struct stat st {};
        // A failed fstat() counts as a stream. The descriptor is not owned, so standard input
        // stays open when the Input is destroyed.
        const bool regular = fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
        return Input(STDIN_FILENO, regular ? InputKind::kFile : InputKind::kStream,
                     "standard input", false);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw InputError(path + ": cannot open: " + reason(errno));
    }
    Input input(fd, InputKind::kFile, path, true);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        throw InputError(path + ": cannot open: " + reason(errno));
    }
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) {
        throw InputError(path + ": is a directory");
    }
    if (!S_ISREG(st.st_mode)) {
        // A fifo or a device given as a file is read as a stream, without changing its settings.
        input.kind_ = InputKind::kStream;
    }
    return input;
}

// The source is left with -1 and no ownership, so only the new object closes the descriptor.
Input::Input(Input&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      kind_(other.kind_),
      name_(std::move(other.name_)),
      owned_(std::exchange(other.owned_, false)) {}

Input::~Input() {
    if (owned_ && fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace telemetry
