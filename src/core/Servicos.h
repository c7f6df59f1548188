#pragma once

#include "core/mensagens/TelegramSender.h"
#include "core/monitor/PingThread.h"
#include "core/resolucao/Resolucao.h"
#include "core/rota/Rota.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What the core asks of the machine it runs on. The platform fills these in
// at start (the program's main, the tests' support), the core only calls them.

// Lock-key lights of the keyboard.
enum TKeyType { ktCapsLock = 0, ktNumLock = 1, ktScrollLock = 2 };

// The alarm light, shared with the user's other windows.
class ILuzAlarme {
public:
    virtual ~ILuzAlarme() = default;
    virtual bool Acender() = 0;
    virtual bool Apagar() = 0;
};

// The alarm sound: false only when there is no sound server to play on.
class ISomAlarme {
public:
    virtual ~ISomAlarme() = default;
    virtual bool Tocar(const QString &XArquivo) = 0;
};

// The desktop's notifications: the alarm, the recovery, degraded and normal again.
class INotificador {
public:
    virtual ~INotificador() = default;
    virtual bool Ligado() const = 0;
    // XCausa: where the break is, as the latch says it; empty when not known.
    virtual void Notificar(const QString &XEndereco, const QString &XDescricao, const QDateTime &XQuando,
                           const QString &XCausa) = 0;
    virtual void NotificarRetorno(const QString &XEndereco, const QString &XDescricao, const QString &XTexto) = 0;
    virtual void NotificarDegradacao(const QString &XEndereco, const QString &XDescricao, const QString &XTexto,
                                     bool XNormalizada) = 0;
};

// Tells, through the function it was made with, that the machine is about
// to sleep (true) or has woken (false). It may say the same twice.
class IVigiaSono {
public:
    virtual ~IVigiaSono() = default;
};

// HTTPS with the Bot API's rules (https only, no redirects, the system's CAs
// plus a CA file). Requests run on the caller's thread and may run in parallel.
class IHttps {
public:
    virtual ~IHttps() = default;
    virtual TTelegramSender::TDesfecho Requisitar(const TPedidoHttps &XPedido, std::string &XResposta,
                                                  long &XStatus, std::string *XErro) = 0;
    // Whether requests can be made at all; XErro gets why not.
    virtual bool Disponivel(std::string *XErro) = 0;
    virtual bool UrlValida(const std::string &XUrl) = 0;
    virtual std::string CaPadrao() = 0;
    // TTelegramSender::CancelarTodos: running requests look at the flag now.
    virtual void Acordar() = 0;
};

// The clocks: the steady one for every duration, the wall one (UTC ms) for
// showing times. Unset, the system's: the steady one is the boot clock,
// which goes on counting while the machine sleeps.
struct TRelogios {
    std::function<std::chrono::steady_clock::time_point()> FContinuo;
    std::function<int64_t()> FParedeMs;
    // The time the machine has spent asleep since it started, in ns; it
    // grows only across a suspend. Unset, no sleep is seen.
    std::function<int64_t()> FSonoNs;
};

struct TServicos {
    TEchoFunc FEco;
    TRelogios FRelogio;
    IHttps *FHttps = nullptr; // lives as long as the process
    IRotas *FRotas = nullptr; // lives as long as the process; unset, no witness or trace
    IResolvedor *FResolvedor = nullptr; // lives as long as the process; unset, addresses only
    std::function<std::unique_ptr<ILuzAlarme>()> FLuz;
    std::function<std::unique_ptr<ISomAlarme>()> FSom;
    std::function<std::unique_ptr<INotificador>(bool XLigado)> FNotificador;
    std::function<QString()> FNomeMaquina;
    std::function<std::unique_ptr<IVigiaSono>(std::function<void(bool)>)> FVigiaSono;
};

// Set once, before the first window or worker; read from any thread after.
void InstalarServicos(TServicos XServicos);
const TServicos &Servicos();

std::chrono::steady_clock::time_point AgoraContinuo();
int64_t AgoraMs();
int64_t SonoNs();
