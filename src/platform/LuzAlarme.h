#pragma once

#include "core/comum/ArquivoCompartilhado.h"
#include "platform/LuzTeclado.h"

#include <QString>

#include <memory>

// The Scroll Lock light is one for all the user's windows, each watching a
// host of its own. A window that raised an alarm holds a seat in a lock
// file for as long as it lives, and the light goes off only while no window
// holds one: a healthy window never puts out another's alarm, and the alarm
// of a window that is gone (closed or crashed) no longer keeps it on.
class TLuzAlarme : public ILuzAlarme {
public:
    // XTrava: the lock file every window of this user shares.
    explicit TLuzAlarme(const QString &XTrava = ArquivoTravaPadrao(),
                        std::unique_ptr<TLuzTeclado> XLuz = std::make_unique<TLuzTeclado>());

    // Takes the seat, kept until the object goes, and lights the light.
    bool Acender() override;
    // Puts the light out unless some window, this one included, holds an alarm.
    bool Apagar() override;

    // $XDG_RUNTIME_DIR/velmora-luz.trava; without it, a file of the user's
    // own in the temporary folder.
    static QString ArquivoTravaPadrao();

private:
    std::unique_ptr<TLuzTeclado> FLuz;
    TTravaArquivo FTrava;
    bool FAceso = false; // without a lock file: this window's alarm alone
};
