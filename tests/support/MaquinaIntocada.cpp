// Linked into every test: no test reaches this machine's own keyboard light.
// The sysfs lights go to a folder that does not exist, and the X server of
// the desktop running the tests is forgotten; a test that wants a light
// starts its own Xvfb and names it in DISPLAY. Likewise the desktop's
// session bus: no alarm of a test pops up on the screen of whoever runs
// them; a test that wants a bus starts its own.
#include "platform/LockLight.h"

#include <cstdlib>

namespace {

const bool GIntocada = [] {
    unsetenv("DISPLAY");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus", 1);
    TLockLight::DefinirDiretorioLedsPadrao("/nonexistent/velmora-test-leds");
    return true;
}();

} // namespace
