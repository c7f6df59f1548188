/*
 * Runs an X server as a child process and works its keyboard lights for tests. Start finds the
 * program on PATH, forks it with stderr going to an unlinked temporary file, and reads the display
 * number it chose from a pipe. That number becomes the display name, which Indicator and
 * SetIndicator use to open a short-lived connection for each call. A start that fails after the
 * log is opened goes through Stop, so Stop has to cope with a half-finished one. The child's
 * process id doubles as the running flag.
 */
#include "Xvfb.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void SetError(std::string *Error, const std::string &Text)
{
    if (Error)
        *Error = Text;
}

std::string LogTail(int Fd)
{
    // The server writes through the same open file and so shares its offset; pread takes its own
    // position and leaves the server's alone.
    std::string Text;
    char Buf[4096];
    ssize_t Got;
    for (off_t At = 0; (Got = ::pread(Fd, Buf, sizeof(Buf), At)) > 0; At += Got)
        Text.append(Buf, static_cast<size_t>(Got));
    // Keeps the end, where the latest messages are: 2000 bytes become "..." and the last 1500.
    if (Text.size() > 1500)
        Text = "..." + Text.substr(Text.size() - 1500);
    return Text;
}

std::string FindXvfb()
{
    const char *Path = std::getenv("PATH");
    std::stringstream Dirs(Path ? Path : "/usr/bin:/bin");
    std::string Dir;
    while (std::getline(Dirs, Dir, ':')) {
        // An empty PATH entry, as in "/usr/bin::/bin", is skipped.
        const auto Candidate = std::filesystem::path(Dir) / "Xvfb";
        if (!Dir.empty() && ::access(Candidate.c_str(), X_OK) == 0)
            return Candidate.string();
    }
    return {};
}

// Waits for the child without blocking longer than TimeoutMs.
bool Reap(pid_t Pid, int TimeoutMs)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        // Tried before the deadline is checked, so a child that has already ended is collected
        // even with a timeout of 0. An error other than EINTR also counts as done, since there is
        // nothing left to wait for.
        const pid_t Done = ::waitpid(Pid, nullptr, WNOHANG);
        if (Done == Pid || (Done < 0 && errno != EINTR))
            return true;
        if (std::chrono::steady_clock::now() >= Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

TXvfb::TXvfb(const TXvfbOptions &Options) : FOptions(Options) {}

TXvfb::~TXvfb()
{
    Stop();
}

bool TXvfb::Installed()
{
    return !FindXvfb().empty();
}

bool TXvfb::Start(std::string *Error)
{
    if (Running())
        return true;
    const std::string Program = FindXvfb();
    if (Program.empty()) {
        SetError(Error, "Xvfb is not on PATH");
        return false;
    }

    // Unlinked at once: nothing is left behind, whatever becomes of us.
    char LogTemplate[] = "/tmp/velmora-xvfb-XXXXXX";
    FLogFd = ::mkostemp(LogTemplate, O_CLOEXEC);
    if (FLogFd < 0) {
        SetError(Error, std::string("mkstemp: ") + std::strerror(errno));
        return false;
    }
    ::unlink(LogTemplate);

    int Ready[2];
    if (::pipe2(Ready, O_CLOEXEC) != 0) {
        SetError(Error, std::string("pipe: ") + std::strerror(errno));
        Stop();
        return false;
    }

    // The server writes N to Ready[1] once clients can connect.
    std::vector<std::string> Args = {Program,   "-displayfd", std::to_string(Ready[1]), "-nolisten", "tcp",
                                     "-screen", "0",          "640x480x24"};
    // Indicator and SetIndicator each close their connection, so without this a light set by one
    // call could be reset before the next reads it.
    if (FOptions.NoReset)
        Args.push_back("-noreset");
    // Prepared before the fork, so the child allocates no memory. The pointers lead into Args,
    // which must not change from here on.
    std::vector<char *> Argv;
    for (auto &Arg : Args)
        Argv.push_back(Arg.data());
    Argv.push_back(nullptr);

    const pid_t Parent = ::getpid();
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        // A test that crashes takes its server along.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would come; a changed parent id
        // reveals that.
        if (::getppid() != Parent)
            ::_exit(127);
        const int Null = ::open("/dev/null", O_RDWR);
        // Both pipe ends close on exec, so the flag is cleared on the write end for the server to
        // inherit it. The copies dup2 makes stay open by themselves.
        if (Null < 0 || ::dup2(Null, STDIN_FILENO) < 0 || ::dup2(Null, STDOUT_FILENO) < 0 ||
            ::dup2(FLogFd, STDERR_FILENO) < 0 || ::fcntl(Ready[1], F_SETFD, 0) < 0)
            ::_exit(127);
        ::execv(Argv[0], Argv.data());
        ::_exit(127);
    }
    ::close(Ready[1]);
    if (Pid < 0) {
        ::close(Ready[0]);
        SetError(Error, std::string("fork: ") + std::strerror(errno));
        Stop();
        return false;
    }
    FPid = Pid;

    std::string Answer;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FOptions.ReadyTimeoutMs);
    bool bEnded = false;
    while (Answer.find('\n') == std::string::npos && !bEnded) {
        // Recomputed each round, so interrupted polls and partial reads don't extend the total
        // wait.
        const auto Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
        if (Left <= 0)
            break;
        pollfd Pfd{Ready[0], POLLIN, 0};
        const int N = ::poll(&Pfd, 1, static_cast<int>(Left));
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            break;
        char Buf[64];
        // The parent has closed its write end, so a server that exits without answering gives 0
        // here at once instead of a timeout.
        const ssize_t Got = ::read(Ready[0], Buf, sizeof(Buf));
        if (Got > 0)
            Answer.append(Buf, static_cast<size_t>(Got));
        else if (Got == 0 || errno != EINTR)
            bEnded = true;
    }
    ::close(Ready[0]);

    const auto Newline = Answer.find('\n');
    const std::string Number = Answer.substr(0, Newline);
    // The newline proves the number is complete: "9" alone might be the start of "99\n", which
    // gives ":99".
    if (Newline == std::string::npos || Number.empty() || Number.find_first_not_of("0123456789") != std::string::npos) {
        const std::string Why = bEnded ? "Xvfb ended before it was ready" : "Xvfb was not ready in time";
        SetError(Error, Why + ":\n" + LogTail(FLogFd));
        Stop();
        return false;
    }
    FDisplayName = ":" + Number;
    return true;
}

void TXvfb::Stop()
{
    if (FPid > 0) {
        ::kill(FPid, SIGTERM);
        if (!Reap(FPid, 5000)) {
            ::kill(FPid, SIGKILL);
            // SIGKILL can't be ignored, so this wait needs no time limit, only a retry when
            // interrupted.
            while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        FPid = -1;
    }
    FDisplayName.clear();
    if (FLogFd >= 0) {
        ::close(FLogFd);
        FLogFd = -1;
    }
}

std::optional<bool> TXvfb::Indicator(const std::string &Name) const
{
    if (!Running())
        return std::nullopt;
    Display *Dpy = XOpenDisplay(FDisplayName.c_str());
    if (!Dpy)
        return std::nullopt;
    std::optional<bool> Result;
    Bool State = False;
    // Fails when the keyboard has no indicator of that name, which leaves the result empty rather
    // than false.
    if (XkbGetNamedIndicator(Dpy, XInternAtom(Dpy, Name.c_str(), False), nullptr, &State, nullptr, nullptr))
        Result = State == True;
    XCloseDisplay(Dpy);
    return Result;
}

bool TXvfb::SetIndicator(const std::string &Name, bool bOn) const
{
    if (!Running())
        return false;
    Display *Dpy = XOpenDisplay(FDisplayName.c_str());
    if (!Dpy)
        return false;
    const Atom Indicator = XInternAtom(Dpy, Name.c_str(), False);
    XkbSetNamedIndicator(Dpy, Indicator, True, bOn ? True : False, False, nullptr);
    // Starts as the opposite of what was asked, so only a value really read back can match.
    Bool State = !bOn;
    const bool bOk = XkbGetNamedIndicator(Dpy, Indicator, nullptr, &State, nullptr, nullptr) && (State == True) == bOn;
    XCloseDisplay(Dpy);
    return bOk;
}
