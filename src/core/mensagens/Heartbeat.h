#pragma once

#include "core/config/Configuracao.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// A dead man's switch: while the host answers, an outside service's URL is
// called now and then; the service raises its own alarm when the calls
// stop, also when this machine or its uplink is gone and no message could
// leave it. On the connection-loss alarm its failure form is called once,
// in case a route is still up.

// [Externo] of Velmora.ini.
struct TConfigHeartbeat {
    std::string FUrl;    // a secret, like a token; empty: off
    int FSegundos = 60;  // at most one call per this many seconds
    std::string FCaFile; // the Bot API's CaFile, already checked: the same TLS rules
    QString FErro;       // why a Heartbeat that is set is not used
};
TConfigHeartbeat LerHeartbeat(const QString &XDiretorio, const std::string &XCaFile);

// Push monitors of status pages take "?status=up&msg=OK&ping=<ms>" (any
// other status is down); healthchecks-style services take a GET of the URL,
// and "<url>/fail" for a failure.
enum class TFormaHeartbeat { Healthchecks, Push };
TFormaHeartbeat FormaHeartbeat(const std::string &XUrl);
std::string UrlHeartbeatOk(const std::string &XUrl, double XMedianaMs);
std::string UrlHeartbeatFalha(const std::string &XUrl);

class THeartbeat {
public:
    using TRelogio = std::chrono::steady_clock;
    // XFalhas learns, on the caller's thread of Postar, each new count of
    // calls that got no reply or an error status.
    explicit THeartbeat(const TConfigHeartbeat &XConfig);
    // A call in flight is not waited for: it ends on its own, or at once
    // when the program cancels every request at exit.
    ~THeartbeat();
    THeartbeat(const THeartbeat &) = delete;
    THeartbeat &operator=(const THeartbeat &) = delete;

    // After each evaluated cycle: XAlarme when this cycle raised the
    // connection-loss alarm.
    void Ciclo(int XRespostas, double XMedianaMs, bool XAlarme, TRelogio::time_point XAgora = TRelogio::now());

    // Takes over XAnterior's place when the settings made a new heartbeat:
    // an outage it reported is not reported again, its last call still sets
    // the pace, and the counts go on from its (a call it still has in flight
    // counts here too). Before this object's first cycle.
    void Assumir(const THeartbeat &XAnterior);

    // Calls made, and those that failed (no reply, or not a 2xx).
    int Chamadas() const;
    int Falhas() const;
    // Called on the worker after each failed call, with the new count.
    void DefinirAvisoFalha(std::function<void(int XFalhas)> XAviso);
    // Waits until no call is queued or in flight, up to XMs (tests).
    bool Esvaziar(int XMs);

private:
    struct TEstado;
    void Chamar(std::string XUrl);

    TConfigHeartbeat FConfig;
    std::shared_ptr<TEstado> FEstado;
    bool FTemUltima = false;
    TRelogio::time_point FUltima{};
    bool FFalhaDaQueda = false; // the failure form was called for this outage
};
