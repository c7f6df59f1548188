// Linked into every test: no test reaches this machine's own keyboard light.
// The sysfs lights go to a folder that does not exist, and the X server of
// the desktop running the tests is forgotten; a test that wants a light
// starts its own Xvfb and names it in DISPLAY.
#include "platform/LockLight.h"

#include <cstdlib>

namespace {

const bool GIntocada = [] {
    unsetenv("DISPLAY");
    TLockLight::DefinirDiretorioLedsPadrao("/nonexistent/velmora-test-leds");
    return true;
}();

} // namespace
