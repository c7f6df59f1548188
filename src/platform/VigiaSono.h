#pragma once

#include "core/Servicos.h"

#include <QObject>

#include <functional>

// logind's word on the system bus that the machine is about to sleep (true)
// or has woken (false). Without a system bus or logind it says nothing, and
// the cycles find a sleep by the clocks alone.
class TVigiaSono : public QObject, public IVigiaSono {
    Q_OBJECT
public:
    explicit TVigiaSono(std::function<void(bool)> XAviso);

private slots:
    void PrepareForSleep(bool XDormindo);

private:
    std::function<void(bool)> FAviso;
};
