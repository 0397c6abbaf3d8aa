// Where cartelemetry's bytes come from: a serial port, a file or standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace telemetry {

// An input that cannot be opened, configured or read; the message names it and the reason.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class InputKind {
    kSerial,  // a terminal device, set to raw 8N1 at the chosen baud rate
    kFile,    // a regular file
    kStream,  // a pipe, socket or terminal on standard input
};

class Input {
public:
    // A serial port; fails unless `path` is a terminal device that takes the settings.
    static Input open_serial(const std::string& path, int baud);
    // A file, or standard input for "-".
    static Input open_file(const std::string& path);

    Input(Input&& other) noexcept;
    Input& operator=(Input&&) = delete;
    Input(const Input&) = delete;
    ~Input();

    int fd() const { return fd_; }
    InputKind kind() const { return kind_; }
    const std::string& name() const { return name_; }

private:
    Input(int fd, InputKind kind, std::string name, bool owned)
        : fd_(fd), kind_(kind), name_(std::move(name)), owned_(owned) {}

    int fd_;
    InputKind kind_;
    std::string name_;
    bool owned_;
};

// Whether `baud` is a rate the serial port can be set to.
bool supported_baud(int baud);

// Raw 8N1 at `baud` on an open terminal: no echo, no line editing, no signal characters, no
// translation of carriage returns, no flow control; a read returns as soon as a byte is there.
// Throws InputError naming `name`.
void configure_serial(int fd, int baud, const std::string& name);

}  // namespace telemetry
