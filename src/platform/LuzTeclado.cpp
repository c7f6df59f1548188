/*
 * Sets and reads the lock-key lights, trying the X keyboard extension first and the kernel's LED
 * files when X gives no result. SetLedState and LedState check the key, then go to SetX or XState,
 * which open the display through Connect, and fall back to SetSysfs or SysfsState. Requests on the
 * open display run under a TXGuard, whose handlers record errors in flags common to the whole
 * process. A display found lost is closed by Disconnect and not reopened, so later calls use the
 * LED files.
 */
#include "platform/LuzTeclado.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <type_traits>
#include <vector>

// The header declares FAtoms without including Xlib; XInternAtoms fills it through an Atom
// pointer, so both types must be identical.
static_assert(std::is_same_v<Atom, unsigned long>, "FAtoms holds Atoms");

namespace {

const char *const IndicatorNames[] = {"Caps Lock", "Num Lock", "Scroll Lock"};
const char *const LedSuffixes[] = {"::capslock", "::numlock", "::scrolllock"};

// Xlib's default handlers end the process, on a lost server even when the
// display's exit handler returns. While we talk to our display its errors are
// only noted; anything else goes to whoever handled it before.
Display *GOurs = nullptr;
bool GLost = false;
bool GFailed = false;
XErrorHandler GPrevError = nullptr;
XIOErrorHandler GPrevIOError = nullptr;

int OnError(Display *Dpy, XErrorEvent *Event)
{
    if (Dpy == GOurs) {
        GFailed = true;
        return 0;
    }
    return GPrevError ? GPrevError(Dpy, Event) : 0;
}

int OnIOError(Display *Dpy)
{
    if (Dpy == GOurs) {
        GLost = true;
        return 0;
    }
    return GPrevIOError ? GPrevIOError(Dpy) : 0;
}

void OnIOErrorExit(Display *, void *)
{
    // Returning keeps the process; Xlib marks the display dead.
}

// Guards must not nest: an inner one would save OnError itself as the previous handler, and its
// destructor would clear GOurs while the outer one is still at work.
class TXGuard {
public:
    explicit TXGuard(Display *Dpy)
    {
        GOurs = Dpy;
        GLost = false;
        GFailed = false;
        GPrevError = XSetErrorHandler(OnError);
        GPrevIOError = XSetIOErrorHandler(OnIOError);
    }
    ~TXGuard()
    {
        XSetErrorHandler(GPrevError);
        XSetIOErrorHandler(GPrevIOError);
        GOurs = nullptr;
    }
    TXGuard(const TXGuard &) = delete;
    TXGuard &operator=(const TXGuard &) = delete;
    bool Lost() const { return GLost; }
    bool Failed() const { return GFailed; }
};

// Empty both when the query fails and when the keyboard has no such physical light, so neither is
// taken for a light that is off.
std::optional<bool> ReadIndicator(Display *Dpy, Atom Name)
{
    Bool State = False;
    Bool Real = False;
    if (!XkbGetNamedIndicator(Dpy, Name, nullptr, &State, nullptr, &Real) || !Real)
        return std::nullopt;
    return State == True;
}

std::string ReadLine(const std::filesystem::path &File)
{
    std::ifstream In(File);
    std::string Line;
    std::getline(In, Line);
    return Line;
}

// Without O_CREAT a missing file is a failure and is not created. The value must go in one write:
// a short count fails, and so does an error from close.
bool WriteValue(const std::filesystem::path &File, const std::string &Value)
{
    const int Fd = ::open(File.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (Fd < 0)
        return false;
    ssize_t Written;
    do
        Written = ::write(Fd, Value.data(), Value.size());
    while (Written < 0 && errno == EINTR);
    const bool bOk = Written == static_cast<ssize_t>(Value.size());
    return ::close(Fd) == 0 && bOk;
}

// LED directories of every keyboard that has this light.
std::vector<std::filesystem::path> LedDirs(const std::string &LedsDir, TKeyType KeyCode)
{
    std::vector<std::filesystem::path> Dirs;
    std::error_code Err;
    const std::string_view Suffix = LedSuffixes[KeyCode];
    // The error_code forms do not throw: a missing folder gives an empty list, and an error midway
    // keeps what was found so far.
    for (std::filesystem::directory_iterator It(LedsDir, Err), End; !Err && It != End; It.increment(Err)) {
        const std::string Name = It->path().filename().string();
        // For Scroll Lock, "input3::scrolllock" matches but a bare "::scrolllock" does not:
        // something must precede the suffix.
        if (Name.size() > Suffix.size() && Name.ends_with(Suffix))
            Dirs.push_back(It->path());
    }
    return Dirs;
}

} // namespace

namespace {

std::string &LedsPadrao()
{
    static std::string TmpDir = "/sys/class/leds";
    return TmpDir;
}

} // namespace

std::string TLuzTeclado::DiretorioLedsPadrao()
{
    return LedsPadrao();
}

// Affects only objects made afterwards with the default: each one copies the folder when
// constructed.
void TLuzTeclado::DefinirDiretorioLedsPadrao(std::string XDir)
{
    LedsPadrao() = std::move(XDir);
}

TLuzTeclado::TLuzTeclado(std::string LedsDir) : FLedsDir(std::move(LedsDir)) {}

TLuzTeclado::~TLuzTeclado()
{
    Disconnect();
}

bool TLuzTeclado::SetLedState(TKeyType KeyCode, bool bOn)
{
    if (KeyCode < ktCapsLock || KeyCode > ktScrollLock)
        FPath = lpNone;
    else if (SetX(KeyCode, bOn))
        FPath = lpX11;
    else if (SetSysfs(KeyCode, bOn))
        FPath = lpSysfs;
    else
        FPath = lpNone;
    return FPath != lpNone;
}

std::optional<bool> TLuzTeclado::LedState(TKeyType KeyCode)
{
    if (KeyCode < ktCapsLock || KeyCode > ktScrollLock)
        return std::nullopt;
    if (const auto State = XState(KeyCode))
        return State;
    return SysfsState(KeyCode);
}

bool TLuzTeclado::Connect()
{
    if (FDisplay)
        return true;
    if (FTried)
        return false;
    // Set before the attempt, so the failures below are final. Disconnect leaves it set, which
    // keeps a lost display from being reopened.
    FTried = true;

    int Major = XkbMajorVersion;
    int Minor = XkbMinorVersion;
    if (!XkbLibraryVersion(&Major, &Minor))
        return false;
    Display *Dpy = XOpenDisplay(nullptr);
    if (!Dpy)
        return false;
    XSetIOErrorExitHandler(Dpy, OnIOErrorExit, nullptr);
    FDisplay = Dpy;

    TXGuard Guard(Dpy);
    int Opcode, Event, Error;
    bool bOk = XkbQueryExtension(Dpy, &Opcode, &Event, &Error, &Major, &Minor);
    if (bOk)
        bOk = XInternAtoms(Dpy, const_cast<char **>(IndicatorNames), 3, False, FAtoms) != 0;
    if (!bOk || Guard.Lost() || Guard.Failed()) {
        // The guard must still be in place while closing.
        XCloseDisplay(Dpy);
        FDisplay = nullptr;
        return false;
    }
    return true;
}

void TLuzTeclado::Disconnect()
{
    if (!FDisplay)
        return;
    TXGuard Guard(FDisplay);
    XCloseDisplay(FDisplay);
    FDisplay = nullptr;
}

std::optional<bool> TLuzTeclado::XState(TKeyType KeyCode)
{
    if (!Connect())
        return std::nullopt;
    std::optional<bool> State;
    bool bLost;
    {
        TXGuard Guard(FDisplay);
        State = ReadIndicator(FDisplay, FAtoms[KeyCode]);
        bLost = Guard.Lost();
    }
    if (bLost) {
        // Called only after the inner block has ended its guard, since Disconnect sets up its own.
        Disconnect();
        return std::nullopt;
    }
    return State;
}

bool TLuzTeclado::SetX(TKeyType KeyCode, bool bOn)
{
    if (!Connect())
        return false;
    const Atom Name = FAtoms[KeyCode];
    bool bDone = false;
    bool bLost;
    {
        TXGuard Guard(FDisplay);
        Bool State = False;
        Bool Real = False;
        XkbIndicatorMapRec Map{};
        // A light the keyboard doesn't have would show nothing.
        if (XkbGetNamedIndicator(FDisplay, Name, nullptr, &State, &Map, &Real) && Real) {
            bDone = (State == True) == bOn;
            if (!bDone) {
                XkbSetNamedIndicator(FDisplay, Name, True, bOn ? True : False, False, nullptr);
                // The request has no reply, so the light is read back. An empty reading equals
                // neither true nor false and counts as not done.
                bDone = ReadIndicator(FDisplay, Name) == bOn;
            }
            // Keymaps that tie the light to a modifier refuse explicit changes:
            // the modifier's lock is what moves it there.
            if (!bDone && Map.mods.mask != 0 && (Map.which_mods & XkbIM_UseLocked)) {
                // The mask limits the change to the modifiers tied to this light; passing it again
                // as the value locks them, 0 unlocks them.
                XkbLockModifiers(FDisplay, XkbUseCoreKbd, Map.mods.mask, bOn ? Map.mods.mask : 0);
                bDone = ReadIndicator(FDisplay, Name) == bOn;
            }
            XSync(FDisplay, False);
        }
        bLost = Guard.Lost();
        bDone = bDone && !bLost;
    }
    if (bLost)
        Disconnect();
    return bDone;
}

bool TLuzTeclado::SetSysfs(TKeyType KeyCode, bool bOn)
{
    // True once one keyboard took the value. WriteValue stands left of the || below so that an
    // earlier success does not skip the remaining keyboards.
    bool bAny = false;
    for (const auto &Dir : LedDirs(FLedsDir, KeyCode)) {
        std::string Value = "0";
        if (bOn) {
            const std::string Max = ReadLine(Dir / "max_brightness");
            // A maximum of "255" is written as it is; an empty, non-numeric or all-zero one, such
            // as "0", gives "1".
            Value = !Max.empty() && Max.find_first_not_of("0123456789") == std::string::npos &&
                            Max.find_first_not_of('0') != std::string::npos
                        ? Max
                        : "1";
        }
        // Every keyboard that has the light gets it.
        bAny = WriteValue(Dir / "brightness", Value) || bAny;
    }
    return bAny;
}

std::optional<bool> TLuzTeclado::SysfsState(TKeyType KeyCode) const
{
    // The first keyboard with a readable number decides: "0" is off, "255" is on; an empty or
    // non-numeric value moves on to the next.
    for (const auto &Dir : LedDirs(FLedsDir, KeyCode)) {
        const std::string Value = ReadLine(Dir / "brightness");
        if (!Value.empty() && Value.find_first_not_of("0123456789") == std::string::npos)
            return Value.find_first_not_of('0') != std::string::npos;
    }
    return std::nullopt;
}
