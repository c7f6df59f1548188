#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

struct TXvfbOptions {
    // Without it the server resets, lights and all, when its last client leaves.
    bool NoReset = true;
    int ReadyTimeoutMs = 30000;
};

// A private Xvfb on a free display number it picks itself, local sockets only.
// It also ends when the thread that started it does, so a crashing test
// leaves no server behind.
class TXvfb {
public:
    explicit TXvfb(const TXvfbOptions &Options = {});
    ~TXvfb(); // stops
    TXvfb(const TXvfb &) = delete;
    TXvfb &operator=(const TXvfb &) = delete;

    // Whether an Xvfb can be found on PATH.
    static bool Installed();

    // Returns once clients can connect; Error says what failed otherwise.
    bool Start(std::string *Error = nullptr);
    // SIGTERM, then SIGKILL if it lingers; waits for it to end.
    void Stop();
    bool Running() const { return FPid > 0; }
    // ":N" while running, else empty.
    const std::string &DisplayName() const { return FDisplayName; }

    // A keyboard indicator ("Scroll Lock", ...) as seen through a connection
    // of our own, opened and closed for each call; nullopt when it can't tell.
    std::optional<bool> Indicator(const std::string &Name) const;
    // Sets it the way a key press would, through such a connection; true if
    // it reads back as asked.
    bool SetIndicator(const std::string &Name, bool bOn) const;

private:
    TXvfbOptions FOptions;
    pid_t FPid = -1;
    std::string FDisplayName;
    int FLogFd = -1; // the server's stderr, for a start that failed
};
