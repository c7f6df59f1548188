#pragma once

#include "core/Servicos.h"

#include <optional>
#include <string>


// What showed the light last time.
enum TLightPath { lpNone = 0, lpX11 = 1, lpSysfs = 2 };

struct _XDisplay;

// Drives the lock-key lights through the X server's keyboard extension, or,
// without an X display, through the kernel's LED class. UI thread only.
//
// The X connection is opened at first use, from DISPLAY, and kept until the
// object goes: an X server that resets when its last client leaves would
// otherwise put the lights out behind our back. A connection that failed or
// was lost is not tried again.
class TLuzTeclado {
public:
    // LedsDir: where the kernel lists its LEDs.
    explicit TLuzTeclado(std::string LedsDir = DiretorioLedsPadrao());
    ~TLuzTeclado();
    TLuzTeclado(const TLuzTeclado &) = delete;
    TLuzTeclado &operator=(const TLuzTeclado &) = delete;

    // Brings the light of KeyCode to bOn. False when nothing here can show it.
    // Caps Lock and Num Lock usually follow their modifier in the X keymap;
    // lighting them then locks the modifier too.
    bool SetLedState(TKeyType KeyCode, bool bOn);
    // The light as the same mechanism sees it; nullopt when none can tell.
    std::optional<bool> LedState(TKeyType KeyCode);
    // Which mechanism the last SetLedState went through; lpNone if it failed.
    TLightPath Path() const { return FPath; }

    // Where a light made without a directory looks: /sys/class/leds. Tests
    // point it elsewhere, so no test reaches the machine's own keyboard.
    static std::string DiretorioLedsPadrao();
    static void DefinirDiretorioLedsPadrao(std::string XDir);

private:
    bool Connect();
    void Disconnect();
    std::optional<bool> XState(TKeyType KeyCode);
    bool SetX(TKeyType KeyCode, bool bOn);
    bool SetSysfs(TKeyType KeyCode, bool bOn);
    std::optional<bool> SysfsState(TKeyType KeyCode) const;

    std::string FLedsDir;
    _XDisplay *FDisplay = nullptr;
    unsigned long FAtoms[3] = {}; // indicator names, by TKeyType
    bool FTried = false;
    TLightPath FPath = lpNone;
};
