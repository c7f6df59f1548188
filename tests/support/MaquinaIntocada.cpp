// Linked into every test: no test reaches this machine's own keyboard light.
// The sysfs lights go to a folder that does not exist, and the X server of
// the desktop running the tests is forgotten; a test that wants a light
// starts its own Xvfb and names it in DISPLAY. Likewise the desktop's
// session bus: no alarm of a test pops up on the screen of whoever runs
// them; a test that wants a bus starts its own. The machine's echo, HTTPS,
// light, sound and notifier are given to the core as the program does.
#include "platform/LuzTeclado.h"
#include "platform/Plataforma.h"

#include <cstdlib>

namespace {

const bool GIntocada = [] {
    unsetenv("DISPLAY");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus", 1);
    TLuzTeclado::DefinirDiretorioLedsPadrao("/nonexistent/velmora-test-leds");
    InstalarPlataforma();
    return true;
}();

} // namespace
